#pragma once
// A private virtual X server (Xvfb) for the tests that need a real X11 display. The
// server picks a free display number itself and reports it once it is ready.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/rutas.h"

namespace kelo::test {

class ServidorXvfb {
 public:
  // Starts Xvfb; display() is empty when it could not start (for example not installed).
  explicit ServidorXvfb(const std::string& pantalla = "1280x800x24") {
    if (!util::buscar_en_path("Xvfb")) return;
    int tubo[2];
    if (::pipe(tubo) != 0) return;
    const pid_t padre = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server dies with the test program, also when that one ends without its
      // destructors (a sanitizer's halt, a crash, ctest's time limit).
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != padre) ::_exit(127);  // it ended before the signal was asked for
      ::close(tubo[0]);
      int nulo = ::open("/dev/null", O_RDWR);
      ::dup2(nulo, 0);
      ::dup2(nulo, 1);
      ::dup2(nulo, 2);
      std::string fd = std::to_string(tubo[1]);
      std::vector<const char*> argv = {"Xvfb",           "-displayfd", fd.c_str(), "-screen",  "0",
                                       pantalla.c_str(), "-nolisten",  "tcp",      "-noreset", nullptr};
      ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(tubo[1]);
    // The server writes its display number and a line feed when it accepts clients.
    std::string numero;
    auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    ::fcntl(tubo[0], F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < fin) {
      char c;
      ssize_t n = ::read(tubo[0], &c, 1);
      if (n == 1) {
        if (c == '\n') break;
        numero += c;
        continue;
      }
      if (n == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(tubo[0]);
    if (!numero.empty()) display_ = ":" + numero;
  }
  ~ServidorXvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  ServidorXvfb(const ServidorXvfb&) = delete;
  ServidorXvfb& operator=(const ServidorXvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs a program with DISPLAY set; its exit status (or -1).
inline int ejecutar_en_pantalla(const std::string& display, const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    int nulo = ::open("/dev/null", O_RDWR);
    ::dup2(nulo, 1);
    ::dup2(nulo, 2);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    ::_exit(127);
  }
  int st = 0;
  if (pid < 0 || ::waitpid(pid, &st, 0) < 0) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace kelo::test
