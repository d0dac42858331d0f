/*
 * Chooses the folder for the program's data, keeps that choice and looks for resources and
 * executables around it. The first BASE_DIR call picks the folder, creates it if needed, sweeps
 * out leftovers and stores the path under the mutex; later calls return the stored one.
 * carpetas_recursos puts that folder first in its list, which _resolver_recurso and _buscar_ffmpeg
 * walk in order. _elegir_base_dir and _carpetas_recursos take the environment's values as
 * arguments, so they can be tried with other values.
 */
#include "util/rutas.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>

#include "util/json_archivo.h"
#include "util/log.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::util {
namespace fs = std::filesystem;

namespace {
// Function-local statics are built at first use, so BASE_DIR also works when called from another
// file's static initialiser.
std::mutex& mtx() {
  static std::mutex m;
  return m;
}
// Empty until BASE_DIR chooses a folder or fijar_base_dir sets one.
std::optional<fs::path>& base_fijada() {
  static std::optional<fs::path> p;
  return p;
}
// access() alone would accept a folder, whose x permission means that it may be entered.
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

// Worked out once. If /proc/self/exe cannot be read, the working folder at the first call takes
// its place.
const fs::path& carpeta_ejecutable() {
  static const fs::path carpeta = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
  }();
  return carpeta;
}

// mkstemp writes the unique name it chose over the X's in `plantilla`, so the unlink removes the
// very file made here.
bool _carpeta_escribible(const fs::path& carpeta) {
  std::string plantilla = (carpeta / ".kelo-escritura-XXXXXX").string();
  int fd = ::mkstemp(plantilla.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(plantilla.c_str());
  return true;
}

// Works on the name alone: /usr/bin gives /usr/share/kelo. The path must not end in a slash, or
// its parent would be /usr/bin itself.
fs::path carpeta_recursos_instalada(const fs::path& carpeta_exe) {
  return carpeta_exe.parent_path() / "share" / "kelo";
}

// Both tests count: a folder named bin with no share/kelo beside it is still treated as portable.
bool _es_instalacion(const fs::path& carpeta_exe) {
  std::error_code ec;
  return carpeta_exe.filename() == "bin" && fs::is_directory(carpeta_recursos_instalada(carpeta_exe), ec);
}

// The installation test comes first, so an installed bin folder is not chosen even when it is
// writable. For an installed /usr/bin, with both variables empty and home /home/u, the result is
// /home/u/.local/share/kelo.
fs::path _elegir_base_dir(const fs::path& carpeta_exe, const std::string& kelo_home, const std::string& xdg_data_home,
                          const fs::path& home) {
  // A relative KELO_HOME is tied to the working folder of this moment: "../d" from /a/b becomes
  // /a/d.
  if (!kelo_home.empty()) return fs::absolute(kelo_home).lexically_normal();
  if (!_es_instalacion(carpeta_exe) && _carpeta_escribible(carpeta_exe)) return carpeta_exe;
  // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
  fs::path datos = fs::path(xdg_data_home).is_absolute() ? fs::path(xdg_data_home) : home / ".local" / "share";
  return datos / "kelo";
}

fs::path base_dir_prevista() {
  return _elegir_base_dir(carpeta_ejecutable(), entorno("KELO_HOME"), entorno("XDG_DATA_HOME"), carpeta_personal());
}

// The lock covers the whole first call, so two threads cannot both create and sweep. The mutex is
// not recursive: nothing called in here may come back to BASE_DIR. A folder that cannot be created
// is logged, and its path is kept all the same.
const fs::path& BASE_DIR() {
  std::lock_guard<std::mutex> lk(mtx());
  if (!base_fijada()) {
    fs::path base = base_dir_prevista();
    std::error_code ec;
    // Personal data lives here: the folder is the owner's alone.
    if (base != carpeta_ejecutable() && !crear_carpeta_privada(base, ec))
      log("⚠️ No se pudo crear la carpeta de datos " + base.string() + ": " + ec.message());
    // What a save, a speech, a recording or a download cut short by a crash or a kill left
    // behind is of no use to anyone.
    std::error_code ec_cwd;
    // Sweeping before the path is handed out keeps the sweep from deleting a temporary that a
    // caller of BASE_DIR has just begun.
    _borrar_temporales_de_kelo(base, fs::current_path(ec_cwd));
    base_fijada() = base;
  }
  return *base_fijada();
}

size_t _borrar_temporales_de_kelo(const fs::path& base, const fs::path& trabajo) {
  size_t borrados = 0;
  for (const fs::path& carpeta : {base, base / "imagenes", base / "faiss_index"})
    borrados += borrar_temporales_huerfanos(carpeta);
  auto digitos = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Only regular files are removed, never what a link points to.
  auto barrer = [&](const fs::path& carpeta, const std::function<bool(const std::string&)>& es_temporal) {
    // A missing folder sets `ec` at once and ends the scan with nothing removed; `ec2` keeps
    // trouble with one entry from ending it.
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
      std::error_code ec2;
      if (!it->is_regular_file(ec2) && !it->is_symlink(ec2)) continue;
      if (!es_temporal(it->path().filename().string())) continue;
      if (fs::remove(it->path(), ec2)) ++borrados;
    }
  };
  // The speech and the recording in progress, and the audio reply for Telegram: in the
  // data folder and in the working folder, where their relative names land.
  auto mp3_telegram = [&](std::string_view n) {
    const std::string_view pre = "kelo_telegram_", post = ".mp3";
    // The size test keeps the subtraction below from wrapping. "kelo_telegram_12.mp3" has 20
    // characters; less 14 and 4, the middle is "12".
    return n.size() > pre.size() + post.size() && n.starts_with(pre) && n.ends_with(post) &&
           digitos(n.substr(pre.size(), n.size() - pre.size() - post.size()));
  };
  auto de_trabajo = [&](const std::string& n) {
    if (n == "kelo_output.wav.tmp" || n == "kelo_input.wav.tmp") return true;
    if (mp3_telegram(n)) return true;
    // ".kelo_telegram_<n>.mp3.tmp-<m>": its save cut short.
    const size_t tmp = n.rfind(".tmp-");
    // For ".kelo_telegram_7.mp3.tmp-31", `tmp` is 20: the digits start at 25, and the 19
    // characters after the dot must be a reply's name.
    return n.starts_with(".") && tmp != std::string::npos && digitos(std::string_view(n).substr(tmp + 5)) &&
           mp3_telegram(std::string_view(n).substr(1, tmp - 1));
  };
  barrer(base, de_trabajo);
  std::error_code ec;
  // equivalent compares the folders themselves, not their spelling, so a run started in the data
  // folder sweeps it once. `trabajo` is empty when the working folder could not be read.
  if (!trabajo.empty() && !fs::equivalent(trabajo, base, ec)) barrer(trabajo, de_trabajo);
  // Received voice notes and their conversions live only while they are transcribed.
  barrer(base / "telegram_audio", [](const std::string&) { return true; });
  // A rewrite of the notes file cut short.
  barrer(base / "documentos", [&](const std::string& n) {
    const std::string pre = ".notas_kelo.txt.tmp-";
    return n.starts_with(pre) && digitos(std::string_view(n).substr(pre.size()));
  });
  // A photo download cut short.
  barrer(base / "imagenes", [](const std::string& n) { return n.size() > 5 && n.ends_with(".part"); });
  return borrados;
}

// The folder is taken as given, neither created nor swept. A later call changes the path behind
// references BASE_DIR has already returned.
void fijar_base_dir(const fs::path& dir) {
  std::lock_guard<std::mutex> lk(mtx());
  base_fijada() = dir;
}

std::string entorno(const char* nombre, const std::string& defecto) {
  auto v = variable_entorno(nombre);
  if (!v || v->empty()) return defecto;
  return *v;
}

// The order is the priority, and a repeated folder keeps its first place: in the portable layout
// `base` and `carpeta_exe` make one entry.
std::vector<fs::path> _carpetas_recursos(const fs::path& base, const fs::path& carpeta_exe,
                                         const std::string& kelo_resource_dir) {
  std::vector<fs::path> out;
  auto anadir = [&](const fs::path& p) {
    // An unset KELO_RESOURCE_DIR arrives empty; if listed, it would make the search look in the
    // working folder.
    if (p.empty()) return;
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();  // "kelo/" is "kelo"
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  anadir(base);
  anadir(carpeta_exe);
  anadir(carpeta_recursos_instalada(carpeta_exe));
  anadir(kelo_resource_dir);
  return out;
}

std::vector<fs::path> carpetas_recursos() {
  return _carpetas_recursos(BASE_DIR(), carpeta_ejecutable(), entorno("KELO_RESOURCE_DIR"));
}

// An absolute `rel_path` replaces the folder it is joined to, so it comes back unchanged.
fs::path _resolver_recurso(const std::string& rel_path) {
  for (const auto& carpeta : carpetas_recursos()) {
    std::error_code ec;
    if (fs::exists(carpeta / rel_path, ec)) return carpeta / rel_path;
  }
  return BASE_DIR() / rel_path;
}

std::optional<fs::path> buscar_en_path(const std::string& nombre) {
  // A name with a slash is tried as a path and not looked up on PATH, as in a shell.
  if (nombre.find('/') != std::string::npos) {
    if (es_ejecutable(nombre)) return fs::path(nombre);
    return std::nullopt;
  }
  for (const auto& dir : dividir(entorno("PATH", "/usr/local/bin:/usr/bin:/bin"), ":")) {
    // To a shell an empty PATH entry means the current folder; here it is skipped.
    if (dir.empty()) continue;
    fs::path c = fs::path(dir) / nombre;
    if (es_ejecutable(c)) return c;
  }
  return std::nullopt;
}

std::optional<fs::path> _buscar_ffmpeg() {
  for (const auto& b : carpetas_recursos()) {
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
