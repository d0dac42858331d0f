#include "util/sistema.h"

#include <map>
#include <mutex>
#include <string_view>

#include "util/detalle_sistema.h"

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
  return detalle::leer_entorno_sistema(nombre);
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
  detalle::escribir_entorno_sistema(nombre, valor);
  return true;
}

}  // namespace kelo::util
