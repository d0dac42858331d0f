/*
 * Reads settings from the environment through entorno at each call, with the fallback, where there
 * is one, given beside the name.
 */
#include "util/ajustes.h"

#include "util/rutas.h"

namespace kelo::util {
namespace {
std::string sin_barra_final(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

std::string openai_base_url() { return sin_barra_final(entorno("OPENAI_BASE_URL", "https://api.openai.com/v1")); }
std::string telegram_api_url() { return sin_barra_final(entorno("KELO_TELEGRAM_API_URL", "https://api.telegram.org")); }
std::string probe_addr() { return entorno("KELO_PROBE_ADDR", "8.8.8.8:53"); }
std::string update_url() { return entorno("KELO_UPDATE_URL", "https://kelo.app/version.json"); }
int telegram_max_mb() {
  const std::string v = entorno("KELO_TELEGRAM_MAX_MB");
  // Four digits at most keep std::stoi in range, and digits alone rule out signs and blanks:
  // "0050" gives 50, "2001" falls back to 20.
  if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) return 20;
  const int n = std::stoi(v);
  return n >= 1 && n <= 2000 ? n : 20;
}
std::string serial_extra_ports() { return entorno("KELO_SERIAL_EXTRA_PORTS"); }

}  // namespace kelo::util
