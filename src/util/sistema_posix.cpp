// POSIX: the C environment and the GNU strerror_r.
#include <cstdlib>
#include <cstring>

#include "util/detalle_sistema.h"
#include "util/sistema.h"

namespace kelo::util {

namespace detalle {

std::optional<std::string> leer_entorno_sistema(const char* nombre) {
  const char* v = std::getenv(nombre);  // NOLINT(concurrency-mt-unsafe): under the environment's lock
  if (!v) return std::nullopt;
  return std::string(v);
}

void escribir_entorno_sistema(const char* nombre, const std::string& valor) {
  ::setenv(nombre, valor.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): see util/sistema.h
}

}  // namespace detalle

std::string texto_de_error(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, in `buf` or in static storage of its own.
  const char* t = ::strerror_r(err, buf, sizeof buf);
  return t ? std::string(t) : "error " + std::to_string(err);
}

}  // namespace kelo::util
