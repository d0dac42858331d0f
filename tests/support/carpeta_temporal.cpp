/*
 * Creates uniquely named temporary folders and removes them again, optionally entering them
 * meanwhile.
 */
#include "support/carpeta_temporal.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>

namespace kelo::test {
namespace fs = std::filesystem;

CarpetaTemporal::CarpetaTemporal(const std::string& prefijo) {
  // mkdtemp replaces the X's in this buffer, so afterwards it holds the real name.
  std::string plantilla = (fs::temp_directory_path() / (prefijo + "-XXXXXX")).string();
  if (!::mkdtemp(plantilla.data())) throw std::runtime_error("mkdtemp failed for " + plantilla);
  ruta_ = plantilla;
}

CarpetaTemporal::~CarpetaTemporal() {
  if (std::getenv("KELO_TEST_KEEP")) return;
  std::error_code ec;
  fs::remove_all(ruta_, ec);
}

CarpetaDeTrabajo::CarpetaDeTrabajo(const std::string& prefijo)
    : CarpetaTemporal(prefijo), anterior_(fs::current_path()) {
  fs::current_path(ruta());
}

CarpetaDeTrabajo::~CarpetaDeTrabajo() {
  std::error_code ec;
  // Runs before the base destructor, so the process has left the folder when it is deleted.
  fs::current_path(anterior_, ec);
}

}  // namespace kelo::test
