#include "util/log.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <ctime>
#include <mutex>

#include "util/sistema.h"
#ifndef _WIN32
#include "util/archivo_privado.h"
#endif

namespace kelo::util {
namespace fs = std::filesystem;
namespace {
std::mutex& mutex_log() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& observador() {
  static std::function<void(const std::string&)> f;
  return f;
}
bool g_silencio = false;

#ifndef _WIN32
// The log file (under mutex_log).
struct Registro {
  ArchivoPrivado archivo;
  fs::path ruta;
  std::uintmax_t tamano = 0;
  std::uintmax_t maximo = TAMANO_MAXIMO_REGISTRO;
  void cerrar() {
    archivo.cerrar();
    ruta.clear();
    tamano = 0;
    maximo = TAMANO_MAXIMO_REGISTRO;
  }
};
Registro& registro() {
  static Registro r;
  return r;
}

// What the console says may be personal: the file is the user's alone, whatever it was,
// and a link at its name is refused. Empty text, or the error.
std::string abrir_registro(Registro& r) {
  std::string error = r.archivo.anadir(r.ruta);
  r.tamano = error.empty() ? static_cast<std::uintmax_t>(r.archivo.tamano()) : 0;
  return error;
}

void rotar(Registro& r) {
  r.archivo.cerrar();
  std::error_code ec;
  fs::path uno = r.ruta, dos = r.ruta;
  uno += ".1";
  dos += ".2";
  fs::rename(uno, dos, ec);
  fs::rename(r.ruta, uno, ec);
  abrir_registro(r);
}

void escribir_en_registro(std::string_view linea) {
  Registro& r = registro();
  if (!r.archivo.abierto()) return;
  std::time_t ahora = std::time(nullptr);
  std::tm local{};
  localtime_r(&ahora, &local);
  char fecha[32];
  std::strftime(fecha, sizeof fecha, "%Y-%m-%d %H:%M:%S ", &local);
  std::string texto = fecha;
  texto.append(linea);
  texto += '\n';
  if (r.tamano > 0 && r.tamano + texto.size() > r.maximo) rotar(r);
  // A full disk: the console still has the line.
  if (r.archivo.abierto() && r.archivo.escribir(texto).empty()) r.tamano += texto.size();
}

bool es_flujo(int fd, const std::string& dev_ino) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return dev_ino == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}
#else
// The Windows build has no log file yet: its console is the log.
void escribir_en_registro(std::string_view) {}
#endif
}  // namespace

void log(std::string_view linea) {
  std::lock_guard<std::mutex> lk(mutex_log());
  if (!g_silencio) {
    std::fwrite(linea.data(), 1, linea.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  escribir_en_registro(linea);
  if (observador()) observador()(std::string(linea));
}

void silenciar_consola(bool silencio) {
  std::lock_guard<std::mutex> lk(mutex_log());
  g_silencio = silencio;
}

std::function<void(const std::string&)> fijar_observador_log(std::function<void(const std::string&)> f) {
  std::lock_guard<std::mutex> lk(mutex_log());
  std::swap(observador(), f);
  return f;
}

#ifndef _WIN32
bool _salida_al_diario() {
  // On a desktop the user looks for the file, from the window (an app started from the
  // desktop's menu may inherit the session's journal stream, where nobody finds it).
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const auto d = variable_entorno(v);
    if (d && !d->empty()) return false;
  }
  const auto invocacion = variable_entorno("INVOCATION_ID");
  if (invocacion && !invocacion->empty()) return true;
  const auto flujo = variable_entorno("JOURNAL_STREAM");
  if (!flujo || flujo->empty()) return false;
  return es_flujo(STDOUT_FILENO, *flujo) || es_flujo(STDERR_FILENO, *flujo);
}

fs::path iniciar_registro(const fs::path& carpeta, std::uintmax_t maximo) {
  if (_salida_al_diario()) return {};
  std::string error;
  {
    std::lock_guard<std::mutex> lk(mutex_log());
    Registro& r = registro();
    r.cerrar();
    r.ruta = carpeta / ARCHIVO_REGISTRO;
    r.maximo = maximo;
    error = abrir_registro(r);
    if (error.empty()) {
      if (r.tamano >= r.maximo) rotar(r);
      if (r.archivo.abierto()) return r.ruta;
      error = "no se pudo reabrir tras rotarlo";
    }
    r.cerrar();
  }
  log("⚠️ No se pudo abrir el registro: " + error);
  return {};
}

fs::path ruta_registro() {
  std::lock_guard<std::mutex> lk(mutex_log());
  return registro().archivo.abierto() ? registro().ruta : fs::path();
}

void cerrar_registro() {
  std::lock_guard<std::mutex> lk(mutex_log());
  registro().cerrar();
}
#else
bool _salida_al_diario() { return false; }
fs::path iniciar_registro(const fs::path&, std::uintmax_t) { return {}; }
fs::path ruta_registro() { return {}; }
void cerrar_registro() {}
#endif

}  // namespace kelo::util
