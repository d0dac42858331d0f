#pragma once
// The check: the update description served by the product web site (KELO_UPDATE_URL),
// the version numbers, and the message that offers a newer version.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::update {

// The update description served by the web site.
struct InfoActualizacion {
  std::string version;
  std::string url;
  std::string notes;
  std::string sha256;
  bool operator==(const InfoActualizacion&) const = default;
};

// GET of the description (6 s). Absent, with a console line, on any failure, when
// "version" or "url" is empty or when "url" is not an allowed address.
std::optional<InfoActualizacion> _fetch_update_info();
// The description from a response body (UTF-8, optional byte-order mark). Absent with
// `error` set when it is not a JSON object; missing or null keys count as "", every
// value is trimmed. Does not check the required keys.
std::optional<InfoActualizacion> _parsear_info_update(std::string_view cuerpo, std::string* error = nullptr);

// "1.0.10" -> (1, 0, 10). Parts are cut at ".", "_" and "-"; a part that starts with
// digits gives the number of those digits, any other part is skipped; nothing left
// gives (0). Numbers too large for 64 bits saturate.
std::vector<uint64_t> _parse_version_tuple(std::string_view version);
// True only when `remota` is greater than `local`, the shorter padded with zeros.
bool _is_newer_version(std::string_view remota, std::string_view local);

// The message shown and asked when a newer version exists.
std::string _mensaje_nueva_version(const InfoActualizacion& info);

}  // namespace kelo::update
