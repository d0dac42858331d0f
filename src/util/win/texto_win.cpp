/*
 * Converts text between UTF-8, UTF-16 and the OEM code page, and builds messages for system error
 * codes. Each conversion asks for the size first and then fills a string of that size; empty or
 * failed conversions give an empty string.
 */
#include "util/win/texto_win.h"

#include <windows.h>

namespace kelo::util {
namespace {

std::wstring a_utf16(UINT pagina, std::string_view texto) {
  if (texto.empty()) return {};
  // The explicit length means that no terminator is needed or counted, and a NUL inside the text
  // is kept.
  int n = MultiByteToWideChar(pagina, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(pagina, 0, texto.data(), static_cast<int>(texto.size()), out.data(), n);
  return out;
}

}  // namespace

std::wstring utf8_a_utf16(std::string_view texto) { return a_utf16(CP_UTF8, texto); }

std::string utf16_a_utf8(std::wstring_view texto) {
  if (texto.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string oem_a_utf8(std::string_view bytes) { return utf16_a_utf8(a_utf16(CP_OEMCP, bytes)); }

std::string mensaje_error_windows(unsigned long codigo) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in `buf`, hence the cast and
  // the LocalFree. IGNORE_INSERTS leaves marks such as %1 alone, as there are no arguments for
  // them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string texto;
  if (n > 0 && buf) texto = utf16_a_utf8(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r' || texto.back() == ' ')) texto.pop_back();
  std::string out = "[WinError " + std::to_string(codigo) + "]";
  // A code without a system text gives just "[WinError N]".
  return texto.empty() ? out : out + " " + texto;
}

}  // namespace kelo::util
