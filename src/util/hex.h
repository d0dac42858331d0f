#pragma once
// Bytes written as lower-case hexadecimal, two digits each ("\x0f\xa0" -> "0fa0").
#include <cstddef>
#include <string>

namespace kelo::util {

std::string a_hex(const unsigned char* datos, size_t n);

}  // namespace kelo::util
