/*
 * Writes bytes as hexadecimal digits and draws random ids in that form: aleatorios fills a buffer,
 * a_hex prints it.
 */
#include "util/hex.h"

#include <random>
#include <vector>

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

namespace {

// The system's generator (getrandom on Linux, rand_s on Windows), four bytes a draw.
void aleatorios(unsigned char* b, size_t n) {
  std::random_device rd;
  for (size_t i = 0; i < n; i += 4) {
    const unsigned v = rd();
    // The last draw may be used in part: for n = 6 the second one fills two bytes.
    for (size_t k = 0; k < 4 && i + k < n; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
  }
}

}  // namespace

std::string hex_aleatorio(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  aleatorios(b.data(), b.size());
  return a_hex(b.data(), b.size());
}

std::string uuid4_hex() {
  unsigned char b[16];
  aleatorios(b, sizeof b);
  // Version and variant bits: 0xc7 becomes 0x47, so digit 13 is 4, and digit 17 is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return a_hex(b, sizeof b);
}

}  // namespace kelo::util
