#include "util/rutas.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "util/texto.h"

namespace kelo::util {
namespace fs = std::filesystem;

namespace {
std::mutex& mtx() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& base_fijada() {
  static std::optional<fs::path> p;
  return p;
}
bool es_ejecutable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}
#ifdef _WIN32
constexpr const char* kFfmpeg = "ffmpeg.exe";
#else
constexpr const char* kFfmpeg = "ffmpeg";
#endif
}  // namespace

const fs::path& BASE_DIR() {
  std::lock_guard<std::mutex> lk(mtx());
  if (!base_fijada()) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    base_fijada() = ec ? fs::current_path() : exe.parent_path();
  }
  return *base_fijada();
}

void fijar_base_dir(const fs::path& dir) {
  std::lock_guard<std::mutex> lk(mtx());
  base_fijada() = dir;
}

std::string entorno(const char* nombre, const std::string& defecto) {
  const char* v = std::getenv(nombre);
  if (!v || !*v) return defecto;
  return v;
}

fs::path _resolver_recurso(const std::string& rel_path) {
  std::string recursos = entorno("KELO_RESOURCE_DIR");
  if (!recursos.empty()) return fs::path(recursos) / rel_path;
  return BASE_DIR() / rel_path;
}

std::optional<fs::path> buscar_en_path(const std::string& nombre) {
  if (nombre.find('/') != std::string::npos) {
    if (es_ejecutable(nombre)) return fs::path(nombre);
    return std::nullopt;
  }
  for (const auto& dir : dividir(entorno("PATH", "/usr/local/bin:/usr/bin:/bin"), ":")) {
    if (dir.empty()) continue;
    fs::path c = fs::path(dir) / nombre;
    if (es_ejecutable(c)) return c;
  }
  return std::nullopt;
}

std::optional<fs::path> _buscar_ffmpeg() {
  std::vector<fs::path> bases{BASE_DIR()};
  std::string recursos = entorno("KELO_RESOURCE_DIR");
  if (!recursos.empty()) bases.emplace_back(recursos);
  for (const auto& b : bases) {
    for (const fs::path& c : {b / kFfmpeg, b / "ffmpeg" / kFfmpeg, b / "ffmpeg" / "bin" / kFfmpeg}) {
      std::error_code ec;
      if (fs::is_regular_file(c, ec)) return c;
    }
  }
  return buscar_en_path("ffmpeg");
}

fs::path carpeta_personal() {
  std::string home = entorno("HOME");
  if (!home.empty()) return home;
  return fs::current_path();
}

fs::path ruta_descargas() { return carpeta_personal() / "Downloads"; }

fs::path carpeta_temporal() {
  std::string t = entorno("TMPDIR");
  return t.empty() ? fs::path("/tmp") : fs::path(t);
}

}  // namespace kelo::util
