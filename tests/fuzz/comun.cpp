#include "comun.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "util/log.h"
#include "util/rutas.h"

namespace kelo::fuzz {
namespace fs = std::filesystem;

namespace {

fs::path g_base;

void borrar_base() {
  std::error_code ec;
  if (!g_base.empty()) fs::remove_all(g_base, ec);
}

}  // namespace

const fs::path& preparar() {
  if (!g_base.empty()) return g_base;
  // /dev/shm keeps the many small writes of the state-file targets off the disk.
  // KELO_FUZZ_TMP lets the run script keep every target's folder under one it removes.
  std::error_code ec;
  fs::path raiz;
  if (const char* t = std::getenv("KELO_FUZZ_TMP"); t && *t)
    raiz = t;
  else if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0)
    raiz = "/dev/shm";
  else
    raiz = fs::temp_directory_path();
  std::string plantilla = (raiz / "kelo-fuzz-XXXXXX").string();
  if (!::mkdtemp(plantilla.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_base = plantilla;
  std::atexit(borrar_base);
  util::fijar_base_dir(g_base);
  util::silenciar_consola(true);
  // Nothing here is meant to reach a service; should a reader ever try, it meets a
  // closed port on this machine.
  ::setenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1", 1);
  ::setenv("KELO_TELEGRAM_API_URL", "http://127.0.0.1:9", 1);
  ::setenv("KELO_PROBE_ADDR", "127.0.0.1:9", 1);
  ::setenv("KELO_UPDATE_URL", "http://127.0.0.1:9/update.json", 1);
  return g_base;
}

void escribir(const fs::path& ruta, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(ruta.parent_path(), ec);
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", ruta.c_str());
    std::abort();
  }
}

void fallo_invariante(const char* que, const char* archivo, int linea) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", archivo, linea, que);
  std::abort();
}

}  // namespace kelo::fuzz
