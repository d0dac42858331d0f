#include "util/sistema.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

namespace kelo::util {

namespace {
std::mutex& cerrojo_entorno() {
  static std::mutex m;
  return m;
}
// The program's own changes: nullopt stands for a variable it removed.
std::map<std::string, std::optional<std::string>, std::less<>>& propias() {
  static std::map<std::string, std::optional<std::string>, std::less<>> m;
  return m;
}
std::optional<std::string> leer_locked(const char* nombre) {
  if (auto it = propias().find(std::string_view(nombre)); it != propias().end()) return it->second;
  const char* v = std::getenv(nombre);  // NOLINT(concurrency-mt-unsafe): under the environment's lock
  if (!v) return std::nullopt;
  return std::string(v);
}
}  // namespace

std::optional<std::string> variable_entorno(const char* nombre) {
  std::lock_guard<std::mutex> lk(cerrojo_entorno());
  return leer_locked(nombre);
}

void fijar_variable_entorno(const char* nombre, const std::optional<std::string>& valor) {
  std::lock_guard<std::mutex> lk(cerrojo_entorno());
  propias()[nombre] = valor;
}

bool fijar_variable_entorno_si_falta(const char* nombre, const std::string& valor) {
  std::lock_guard<std::mutex> lk(cerrojo_entorno());
  if (leer_locked(nombre)) return false;
  propias().erase(std::string(nombre));
  // Before the other threads start (see the header), or never again for this name.
  ::setenv(nombre, valor.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  return true;
}

std::string texto_de_error(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, in `buf` or in static storage of its own.
  const char* t = ::strerror_r(err, buf, sizeof buf);
  return t ? std::string(t) : "error " + std::to_string(err);
}

}  // namespace kelo::util
