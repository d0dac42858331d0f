#pragma once
// Keeps native libraries quiet while they probe the system: for the lifetime of the
// object, whatever is written to the process's standard error stream is discarded.
// The audio libraries print their probing noise (sound servers that are not running,
// devices that do not exist) there; the console is the assistant's log.
namespace kelo::platform {

class StderrSilenciado {
 public:
  StderrSilenciado();
  ~StderrSilenciado();
  StderrSilenciado(const StderrSilenciado&) = delete;
  StderrSilenciado& operator=(const StderrSilenciado&) = delete;

 private:
  int guardado_ = -1;
};

}  // namespace kelo::platform
