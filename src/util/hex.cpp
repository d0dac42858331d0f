/*
 * Writes each byte as two digits, high half first; zero bytes give an empty string.
 */
#include "util/hex.h"

namespace kelo::util {

std::string a_hex(const unsigned char* datos, size_t n) {
  static constexpr char kDigitos[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigitos[datos[i] >> 4]);
    s.push_back(kDigitos[datos[i] & 0x0f]);
  }
  return s;
}

}  // namespace kelo::util
