// Windows: the environment through the system's wide-character calls (names and values
// may hold any character), error texts through strerror_s.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "util/detalle_sistema.h"
#include "util/sistema.h"
#include "util/win/texto_win.h"

namespace kelo::util {

namespace detalle {

std::optional<std::string> leer_entorno_sistema(const char* nombre) {
  std::wstring n = utf8_a_utf16(nombre);
  DWORD largo = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (largo == 0) return std::nullopt;  // unset (an empty value still counts its terminator)
  std::wstring v(largo, L'\0');
  DWORD k = GetEnvironmentVariableW(n.c_str(), v.data(), largo);
  v.resize(k);
  return utf16_a_utf8(v);
}

void escribir_entorno_sistema(const char* nombre, const std::string& valor) {
  // The C runtime's copy (getenv) and the process's block (children, GetEnvironmentVariable).
  _wputenv_s(utf8_a_utf16(nombre).c_str(), utf8_a_utf16(valor).c_str());
  SetEnvironmentVariableW(utf8_a_utf16(nombre).c_str(), utf8_a_utf16(valor).c_str());
}

}  // namespace detalle

std::string texto_de_error(int err) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, err) != 0) return "error " + std::to_string(err);
  return buf;
}

}  // namespace kelo::util
