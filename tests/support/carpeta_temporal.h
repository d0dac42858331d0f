#pragma once
// Private folders for tests, removed with the object (kept when KELO_TEST_KEEP is set,
// to look at after a failure).
#include <filesystem>
#include <string>

namespace kelo::test {

// A fresh folder under the system's temporary folder, named <prefijo>-XXXXXX.
class CarpetaTemporal {
 public:
  explicit CarpetaTemporal(const std::string& prefijo = "kelo-test");
  ~CarpetaTemporal();
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
  const std::filesystem::path& ruta() const { return ruta_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return ruta_ / p; }

 private:
  std::filesystem::path ruta_;
};

// A temporary folder that is also the current directory while the object lives (for code
// that writes relative paths); the previous current directory comes back first.
class CarpetaDeTrabajo : public CarpetaTemporal {
 public:
  explicit CarpetaDeTrabajo(const std::string& prefijo = "kelo-test");
  ~CarpetaDeTrabajo();

 private:
  std::filesystem::path anterior_;
};

}  // namespace kelo::test
