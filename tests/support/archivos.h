#pragma once
// Whole files as bytes, for tests that prepare or inspect what the program reads and writes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kelo::test {

// The whole file, byte for byte; empty when it does not exist or cannot be read.
std::string leer(const std::filesystem::path& ruta);

// Creates or truncates the file and writes `contenido` as is (no newline conversion).
void escribir(const std::filesystem::path& ruta, std::string_view contenido);
// The same, then sets exactly these permissions.
void escribir(const std::filesystem::path& ruta, std::string_view contenido, std::filesystem::perms modo);

// Waits until `condicion` holds, looking again every 20 ms: for what only the file system
// shows (a file that another process writes, replaces or removes). True when it held in time.
bool esperar_en_disco(const std::function<bool()>& condicion,
                      std::chrono::milliseconds espera = std::chrono::seconds(10));

}  // namespace kelo::test
