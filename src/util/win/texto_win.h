#pragma once
// Windows only: the program's UTF-8 texts and the system's UTF-16 ones, and the
// system's error texts.
#include <string>
#include <string_view>

namespace kelo::util {

std::wstring utf8_a_utf16(std::string_view texto);
std::string utf16_a_utf8(std::wstring_view texto);
// Bytes in the console's OEM code page (what "ipconfig", "arp" and "ping" write into a
// pipe: code page 850 on a Spanish Windows) as UTF-8.
std::string oem_a_utf8(std::string_view bytes);
// "[WinError 2] The system cannot find the file specified." for a GetLastError() code.
std::string mensaje_error_windows(unsigned long codigo);

}  // namespace kelo::util
