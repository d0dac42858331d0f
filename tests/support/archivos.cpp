/*
 * Reads and writes whole files in binary mode for tests, and polls a condition until a deadline.
 */
#include "support/archivos.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace kelo::test {
namespace fs = std::filesystem;

std::string leer(const fs::path& ruta) {
  // A file that cannot be opened leaves nothing to iterate over, so the result is an empty string
  // and no exception.
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void escribir(const fs::path& ruta, std::string_view contenido) {
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f.write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
}

void escribir(const fs::path& ruta, std::string_view contenido, fs::perms modo) {
  escribir(ruta, contenido);
  fs::permissions(ruta, modo, fs::perm_options::replace);
}

bool esperar_en_disco(const std::function<bool()>& condicion, std::chrono::milliseconds espera) {
  const auto fin = std::chrono::steady_clock::now() + espera;
  while (!condicion()) {
    // The condition may have come true during the last sleep, so it gets one final look.
    if (std::chrono::steady_clock::now() > fin) return condicion();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kelo::test
