#pragma once
// The private folder "kelo_updates" of the temporary folder, where the download, the
// replacement script and the logs of an update lie, and the flow's own log in it.
#include <filesystem>
#include <optional>
#include <string>

namespace kelo::update {

inline constexpr const char* CARPETA_UPDATES = "kelo_updates";

// The folder "kelo_updates" in the temporary folder, created private (0700) when
// missing. Absent, with `error` set, when it cannot be created or is not a directory
// of this user (someone else's folder in a shared /tmp is never written into).
std::optional<std::filesystem::path> _carpeta_updates(std::string* error = nullptr);

// Appends "<local time> <evento>" to kelo_updates/update_debug.log; never fails.
void _update_log(const std::string& evento);

}  // namespace kelo::update
