#pragma once
// Where the Windows test programs find their helper programs: <build>/ayudantes, beside
// the <build>/pruebas folder of the running test.
#include <windows.h>

#include <filesystem>
#include <string>

namespace kelo::test {

inline std::filesystem::path carpeta_ayudantes() {
  wchar_t buf[MAX_PATH * 4] = {};
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return std::filesystem::path(std::wstring(buf, n)).parent_path().parent_path() / "ayudantes";
}

inline std::string ruta_ayudante(const char* nombre) {
  auto u8 = (carpeta_ayudantes() / nombre).u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace kelo::test
