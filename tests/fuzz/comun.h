#pragma once
// What every fuzz target shares: a private state folder (BASE_DIR) on a memory-backed
// file system, a silent console, endpoints pointed at closed loopback ports, and small
// helpers to hand the fuzzer's bytes to the real readers.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelo::fuzz {

// Prepares the process once (idempotent) and returns the state folder.
const std::filesystem::path& preparar();

// Writes the bytes to `ruta` as they are (no atomic replace: the readers are what is tested).
void escribir(const std::filesystem::path& ruta, std::string_view bytes);

inline std::string_view como_texto(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run the way a sanitizer report does when a reader breaks a promise it makes
// about its result (the fuzzer keeps the input).
#define KELO_FUZZ_EXIGIR(cond)                                              \
  do {                                                                      \
    if (!(cond)) ::kelo::fuzz::fallo_invariante(#cond, __FILE__, __LINE__); \
  } while (0)
[[noreturn]] void fallo_invariante(const char* que, const char* archivo, int linea);

}  // namespace kelo::fuzz
