#pragma once
// Opening a file with the desktop's default application.
#include <filesystem>
#include <string>

namespace kelo::platform {

// Windows: the shell's "open" action; Linux: `xdg-open FILE`. True when the opener
// accepted the file; on failure `error` (optional) tells why.
bool abrir_con_aplicacion_predeterminada(const std::filesystem::path& archivo, std::string* error = nullptr);

}  // namespace kelo::platform
