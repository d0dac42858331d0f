#pragma once
// Bytes written as lower-case hexadecimal, two digits each ("\x0f\xa0" -> "0fa0"), and
// random ids written so.
#include <cstddef>
#include <string>

namespace kelo::util {

std::string a_hex(const unsigned char* datos, size_t n);

// `bytes` random bytes from the system's generator, in hexadecimal (2 × bytes digits).
std::string hex_aleatorio(size_t bytes);

// A random (version 4) UUID as 32 hexadecimal digits without dashes: the ids of stored
// reminders, timers and alarms.
std::string uuid4_hex();

}  // namespace kelo::util
