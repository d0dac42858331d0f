#pragma once
// Settings outside config.json, read from the environment. Defaults are the real services.
#include <string>

namespace kelo::util {

// OPENAI_BASE_URL, default https://api.openai.com/v1 (no trailing slash).
std::string openai_base_url();
// KELO_TELEGRAM_API_URL, default https://api.telegram.org (no trailing slash).
std::string telegram_api_url();
// KELO_PROBE_ADDR, host:port of the Telegram loop's connectivity probe, default 8.8.8.8:53.
std::string probe_addr();
// KELO_UPDATE_URL, the update description.
std::string update_url();
// KELO_TELEGRAM_MAX_MB, the largest file taken from Telegram, in MB (MiB), default 20:
// the public Bot API's own download limit. A value that is not a whole number from 1 to
// 2000 counts as unset.
int telegram_max_mb();
// KELO_SERIAL_EXTRA_PORTS, extra serial ports "device|description|manufacturer;...".
std::string serial_extra_ports();

}  // namespace kelo::util
