#include "util/argumentos_windows.h"

namespace kelo::util {

std::string citar_argumento_windows(std::string_view argumento) {
  if (!argumento.empty() && argumento.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argumento);
  }
  std::string out = "\"";
  size_t barras = 0;
  for (char c : argumento) {
    if (c == '\\') {
      ++barras;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they are
    // literal and stay as they are.
    out.append(c == '"' ? barras * 2 + 1 : barras, '\\');
    barras = 0;
    out.push_back(c);
  }
  // Before the closing quote, backslashes would escape it: double them.
  out.append(barras * 2, '\\');
  out.push_back('"');
  return out;
}

std::string linea_ordenes_windows(const std::vector<std::string>& argv) {
  std::string linea;
  for (const auto& a : argv) {
    if (!linea.empty()) linea.push_back(' ');
    linea += citar_argumento_windows(a);
  }
  return linea;
}

}  // namespace kelo::util
