#pragma once
// Printing a file on the default printer.
#include <filesystem>
#include <string>

namespace kelo::platform {

// Windows: the shell's "print" action of the file's type (the application registered for
// it prints the file). Linux: `lp FILE`, which must exit with status 0. True when the
// file was handed to the printing; on failure `error` (optional) tells why.
bool imprimir_archivo(const std::filesystem::path& archivo, std::string* error = nullptr);

}  // namespace kelo::platform
