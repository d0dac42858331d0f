// Windows: the environment through the system's wide-character calls (names and values
// may hold any character), error texts through strerror_s.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "util/sistema.h"
#include "util/win/texto_win.h"

namespace kelo::util {

namespace {
std::mutex& cerrojo_entorno() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::optional<std::string>, std::less<>>& propias() {
  static std::map<std::string, std::optional<std::string>, std::less<>> m;
  return m;
}
std::optional<std::string> leer_locked(const char* nombre) {
  if (auto it = propias().find(std::string_view(nombre)); it != propias().end()) return it->second;
  std::wstring n = utf8_a_utf16(nombre);
  DWORD largo = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (largo == 0) return std::nullopt;  // unset (an empty value is stored with its terminator: largo 1)
  std::wstring v(largo, L'\0');
  DWORD k = GetEnvironmentVariableW(n.c_str(), v.data(), largo);
  v.resize(k);
  return utf16_a_utf8(v);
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
  // The C runtime's copy (getenv) and the process's block (children, GetEnvironmentVariable).
  _wputenv_s(utf8_a_utf16(nombre).c_str(), utf8_a_utf16(valor).c_str());
  SetEnvironmentVariableW(utf8_a_utf16(nombre).c_str(), utf8_a_utf16(valor).c_str());
  return true;
}

std::string texto_de_error(int err) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, err) != 0) return "error " + std::to_string(err);
  return buf;
}

}  // namespace kelo::util
