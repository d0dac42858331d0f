#include "util/sistema.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kelo::util {

namespace {
std::mutex& cerrojo_entorno() {
  static std::mutex m;
  return m;
}
}  // namespace

std::optional<std::string> variable_entorno(const char* nombre) {
  std::lock_guard<std::mutex> lk(cerrojo_entorno());
  const char* v = std::getenv(nombre);  // NOLINT(concurrency-mt-unsafe): under the environment's lock
  if (!v) return std::nullopt;
  return std::string(v);
}

void fijar_variable_entorno(const char* nombre, const std::optional<std::string>& valor) {
  std::lock_guard<std::mutex> lk(cerrojo_entorno());
  // Both under the environment's lock.
  if (valor) {
    ::setenv(nombre, valor->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  } else {
    ::unsetenv(nombre);  // NOLINT(concurrency-mt-unsafe)
  }
}

bool fijar_variable_entorno_si_falta(const char* nombre, const std::string& valor) {
  std::lock_guard<std::mutex> lk(cerrojo_entorno());
  if (std::getenv(nombre)) return false;  // NOLINT(concurrency-mt-unsafe): under the environment's lock
  ::setenv(nombre, valor.c_str(), 1);     // NOLINT(concurrency-mt-unsafe): under the environment's lock
  return true;
}

std::string texto_de_error(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, in `buf` or in static storage of its own.
  const char* t = ::strerror_r(err, buf, sizeof buf);
  return t ? std::string(t) : "error " + std::to_string(err);
}

}  // namespace kelo::util
