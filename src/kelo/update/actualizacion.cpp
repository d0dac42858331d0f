#include "kelo/update/actualizacion.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "kelo/core/capacidades/ventana.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/servicios.h"
#include "kelo/update/script_windows.h"
#include "util/ajustes.h"
#include "util/consola.h"
#include "util/hex.h"
#include "util/http.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/proceso.h"
#include "util/rutas.h"
#include "util/sistema.h"
#include "util/sync.h"
#include "util/texto.h"

#ifndef KELO_UPDATE_WINDOWS
#define KELO_UPDATE_WINDOWS 0
#endif

namespace kelo::update {
namespace fs = std::filesystem;

namespace {

constexpr bool kWindows = KELO_UPDATE_WINDOWS != 0;
constexpr size_t kTrozo = 1048576;
constexpr const char* kCarpeta = "kelo_updates";
// Waiting for the download: connection set-up and the whole transfer. The transfer
// limit is generous so that a large executable on a slow line still arrives.
constexpr long kConexionDescargaMs = 30000;
constexpr long kTotalDescargaMs = 30L * 60L * 1000L;
constexpr const char* kLineaInvalida = "⚠️ Respuesta de update invalida: faltan version o url.";
// An address that is there but not one the program downloads from (not https, nor the
// update site itself); the address is printed redacted, as every address.
std::string linea_url_rechazada(const std::string& url) {
  return util::redactar("⚠️ Dirección de actualización rechazada (se exige https o el mismo sitio que " +
                        util::update_url() + "): " + url);
}

std::mutex& mutex_log_update() {
  static std::mutex m;
  return m;
}

std::string hora_local_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Shows a text of the flow in the window (and on MQTT) and on the console.
void _mostrar(const std::string& texto) {
  core::actualizar_ventana_respuesta(texto);
  util::log(texto);
}

std::string valor_texto(const util::json& obj, const char* clave) {
  auto it = obj.find(clave);
  if (it == obj.end() || it->is_null()) return "";
  if (it->is_string()) return util::trim(it->get<std::string>());
  return util::trim(it->dump());
}

// Parts of a version: digits at the start of each piece cut at ".", "_" and "-".
uint64_t numero_saturado(std::string_view digitos) {
  uint64_t n = 0;
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  for (char c : digitos) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (max - d) / 10) return max;
    n = n * 10 + d;
  }
  return n;
}

bool es_digito(char c) { return c >= '0' && c <= '9'; }

bool es_error_de_escritura(const std::string& error) {
  return util::empieza_con(error, "cannot write") || util::contiene(error, "Failed writing");
}

bool escribir_archivo(const fs::path& ruta, const std::string& contenido, mode_t modo, std::string* error) {
  std::error_code ec;
  fs::remove(ruta, ec);  // never write through a link or into an older file of someone else
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(nullptr, std::fclose);
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, modo);
  if (fd < 0) {
    if (error) *error = util::texto_de_error(errno);
    return false;
  }
  f.reset(::fdopen(fd, "wb"));
  if (!f) {
    if (error) *error = util::texto_de_error(errno);
    ::close(fd);
    return false;
  }
  bool ok = std::fwrite(contenido.data(), 1, contenido.size(), f.get()) == contenido.size();
  ok = (std::fflush(f.get()) == 0) && ok;
  if (!ok && error) *error = util::texto_de_error(errno);
  return ok;
}

bool hay_ventana() { return core::ventana()->hay_ventana(); }

bool consola_disponible() { return ::isatty(STDIN_FILENO) || util::entorno("KELO_UPDATE_CONSOLE") == "1"; }

// The console is reserved for the update question from the start of the check: the
// flow's thread holds the lock of stdin until the question has been answered or is not
// needed, so the Enter-key reader (started later by the start-up) waits meanwhile and
// the answer cannot go to it. Lines typed meanwhile stay buffered for whoever reads next.
thread_local bool t_consola_reservada = false;

void liberar_consola() {
  if (!t_consola_reservada) return;
  t_consola_reservada = false;
  ::funlockfile(stdin);
}

fs::path ejecutable_propio() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return util::BASE_DIR() / "kelo";
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Log of the flow.

void _update_log(const std::string& evento) {
  try {
    auto carpeta = _carpeta_updates();
    if (!carpeta) return;
    std::lock_guard<std::mutex> lk(mutex_log_update());
    int fd =
        ::open((*carpeta / "update_debug.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string linea = hora_local_iso() + " " + evento + "\n";
    ssize_t n = ::write(fd, linea.data(), linea.size());
    (void)n;
    ::close(fd);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------
// Description and versions.

std::optional<InfoActualizacion> _parsear_info_update(std::string_view cuerpo, std::string* error) {
  if (util::empieza_con(cuerpo, "\xEF\xBB\xBF")) cuerpo.remove_prefix(3);
  util::json j;
  try {
    j = util::json::parse(cuerpo);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!j.is_object()) {
    if (error) *error = "la descripcion no es un objeto JSON";
    return std::nullopt;
  }
  InfoActualizacion info;
  info.version = valor_texto(j, "version");
  info.url = valor_texto(j, "url");
  info.notes = valor_texto(j, "notes");
  info.sha256 = valor_texto(j, "sha256");
  return info;
}

std::optional<InfoActualizacion> _fetch_update_info() {
  util::HttpOpciones op;
  op.timeout_ms = core::UPDATE_CHECK_TIMEOUT_S * 1000L;
  op.connect_timeout_ms = core::UPDATE_CHECK_TIMEOUT_S * 1000L;
  util::HttpRespuesta r = util::http_get(util::update_url(), {}, op);
  std::string error;
  if (!r.respondio()) {
    error = r.error;
  } else if (!r.ok()) {
    error = "HTTP " + std::to_string(r.status);
  }
  std::optional<InfoActualizacion> info;
  if (error.empty()) info = _parsear_info_update(r.body, &error);
  if (!info) {
    util::log("⚠️ No se pudo consultar actualizaciones: " + error);
    return std::nullopt;
  }
  if (info->version.empty() || info->url.empty()) {
    util::log(kLineaInvalida);
    return std::nullopt;
  }
  if (!_url_descarga_permitida(info->url)) {
    util::log(linea_url_rechazada(info->url));
    _update_log("invalid_url url=" + info->url);
    return std::nullopt;
  }
  return info;
}

std::vector<uint64_t> _parse_version_tuple(std::string_view version) {
  std::vector<uint64_t> out;
  std::string t = util::trim(version);
  size_t i = 0;
  while (i <= t.size()) {
    size_t fin = t.find_first_of("._-", i);
    if (fin == std::string::npos) fin = t.size();
    std::string_view parte(t.data() + i, fin - i);
    size_t n = 0;
    while (n < parte.size() && es_digito(parte[n])) ++n;
    if (n > 0) out.push_back(numero_saturado(parte.substr(0, n)));
    i = fin + 1;
  }
  if (out.empty()) out.push_back(0);
  return out;
}

bool _is_newer_version(std::string_view remota, std::string_view local) {
  auto a = _parse_version_tuple(remota);
  auto b = _parse_version_tuple(local);
  size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

std::string _mensaje_nueva_version(const InfoActualizacion& info) {
  std::string m = "Hay una nueva version de KELO (" + info.version + ").\nTu version actual es " +
                  std::string(core::APP_VERSION) + ".";
  if (!info.notes.empty()) m += "\n\nNotas:\n" + info.notes;
  return m;
}

// ---------------------------------------------------------------------------------------
// Asking.

std::optional<bool> _preguntar_en_consola(const std::string& mensaje, std::FILE* entrada) {
  // The stream stays locked for the whole line, so that another reader of the console
  // (the Enter-key thread) cannot take part of the answer.
  ::flockfile(entrada);
  util::log(mensaje);
  util::log("¿Actualizar ahora? (s/n): ");
  std::string linea;
  // The wait for the answer ends with the program's stop too.
  util::LecturaConsola r_linea = util::leer_linea_vigilada(entrada, linea);
  bool fallo = r_linea != util::LecturaConsola::linea || ::ferror_unlocked(entrada);
  ::clearerr_unlocked(entrada);
  ::funlockfile(entrada);
  if (fallo) return std::nullopt;
  std::string r = util::minusculas(util::trim(linea));
  return r == "s" || r == "si" || r == "sí" || r == "y" || r == "yes";
}

std::optional<bool> _ask_user_update(const std::string& mensaje) {
  if (hay_ventana()) {
    util::log(mensaje);
    try {
      return core::ventana()->preguntar_si_no("Actualizacion disponible", mensaje);
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ No se pudo mostrar la pregunta de actualizacion: ") + e.what());
      return std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  }
  if (consola_disponible()) {
    return _preguntar_en_consola(mensaje, stdin);
  }
  util::log(mensaje);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Download and digest.

std::optional<fs::path> _carpeta_updates(std::string* error) {
  fs::path carpeta = util::carpeta_temporal() / kCarpeta;
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "no se pudo crear " + carpeta.string() + ": " + util::texto_de_error(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(carpeta.c_str(), &st) != 0) {
    if (error) *error = "no se pudo leer " + carpeta.string() + ": " + util::texto_de_error(errno);
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    if (error) *error = carpeta.string() + " no es una carpeta propia";
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0) ::chmod(carpeta.c_str(), 0700);
  return carpeta;
}

std::string _nombre_archivo_update(const std::string& url, const std::string& version) {
  std::string resto = url;
  size_t corte = resto.find_first_of("?#");
  if (corte != std::string::npos) resto.erase(corte);
  size_t esquema = resto.find("://");
  if (esquema != std::string::npos) {
    size_t ruta = resto.find('/', esquema + 3);
    resto = ruta == std::string::npos ? "" : resto.substr(ruta);
  }
  auto ultimo = [](const std::string& s) {
    size_t b = s.find_last_of('/');
    std::string n = b == std::string::npos ? s : s.substr(b + 1);
    if (n == "." || n == "..") n.clear();
    return n;
  };
  std::string nombre = ultimo(resto);
  if (nombre.empty()) nombre = ultimo((kWindows ? "KELO-" : "kelo-") + version + (kWindows ? ".exe" : ""));
  if (nombre.empty()) nombre = kWindows ? "KELO-update.exe" : "kelo-update";
  return nombre;
}

bool _url_descarga_permitida(const std::string& url) {
  auto origen = util::origen_url(url);
  if (!origen) return false;
  if (origen->esquema == "https") return true;
  auto sitio = util::origen_url(util::update_url());
  return sitio && *sitio == *origen;
}

std::optional<fs::path> _download_update(const std::string& url, const std::string& version, uint64_t max_bytes) {
  if (!_url_descarga_permitida(url)) {
    util::log(linea_url_rechazada(url));
    _update_log("invalid_url url=" + url);
    return std::nullopt;
  }
  std::string error_carpeta;
  auto carpeta = _carpeta_updates(&error_carpeta);
  if (!carpeta) {
    util::log("⚠️ Error guardando la actualizacion: " + error_carpeta);
    return std::nullopt;
  }
  fs::path destino = *carpeta / _nombre_archivo_update(url, version);
  _update_log("download_start url=" + url + " dest=" + destino.string());
  util::HttpOpciones op;
  op.connect_timeout_ms = kConexionDescargaMs;
  op.timeout_ms = kTotalDescargaMs;
  op.max_redirecciones = MAX_REDIRECCIONES_UPDATE;
  op.redireccion_permitida = _url_descarga_permitida;
  op.max_bytes = max_bytes;
  util::HttpRespuesta r = util::http_descargar(url, destino, op);
  if (!r.ok()) {
    std::string err = r.respondio() ? "HTTP " + std::to_string(r.status) : r.error;
    if (r.respondio() || !es_error_de_escritura(err)) {
      util::log("⚠️ No se pudo descargar la actualizacion: " + err);
      _update_log("download_error url=" + url + " err=" + err);
    } else {
      util::log("⚠️ Error guardando la actualizacion: " + err);
      _update_log("download_write_error dest=" + destino.string() + " err=" + err);
    }
    return std::nullopt;
  }
  _update_log("download_ok dest=" + destino.string());
  return destino;
}

bool _verificar_sha256(const fs::path& ruta, const std::string& esperado) {
  std::string objetivo = util::minusculas(util::trim(esperado));
  if (objetivo.empty()) return false;
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<char> buf(kTrozo);
  while (f) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = f.gcount();
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return false;
  }
  if (f.bad()) return false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return false;
  return util::a_hex(md, len) == objetivo;
}

// ---------------------------------------------------------------------------------------
// Replacement scripts.

std::string _comillas_powershell(std::string_view texto) { return comillas_powershell(texto); }

std::string _comillas_sh(std::string_view texto) {
  return "'" + util::reemplazar_todo(std::string(texto), "'", "'\\''") + "'";
}

std::string _texto_script_powershell(const fs::path& src, const fs::path& dest, long pid, const fs::path& log) {
  return texto_script_reemplazo_windows(src, dest, pid, log);
}

std::string _texto_script_sh(const fs::path& src, const fs::path& dest, long pid, const fs::path& log,
                             const fs::path& script) {
  std::string s;
  auto l = [&s](const std::string& linea) { s += linea + "\n"; };
  l("#!/bin/sh");
  l("# KELO update: waits for the running program to end, then puts the new executable in its place.");
  l("src=" + _comillas_sh(src.string()));
  l("dest=" + _comillas_sh(dest.string()));
  l("pid=" + std::to_string(pid));
  l("log=" + _comillas_sh(log.string()));
  l("script=" + _comillas_sh(script.string()));
  l("tmp=\"$dest.update-$$\"");
  l("log_linea() {");
  l("  printf '%s %s\\n' \"$(date '+%Y-%m-%dT%H:%M:%S')\" \"$1\" >> \"$log\" 2>/dev/null");
  l("}");
  l("fallo() {");
  l("  log_linea \"ERROR: $1\"");
  l("  rm -f \"$tmp\"");
  l("  exit 1");
  l("}");
  // A process that has ended but not yet been reaped by its parent still answers kill -0;
  // its state in /proc is then Z.
  l("sigue_vivo() {");
  l("  kill -0 \"$pid\" 2>/dev/null || return 1");
  l("  if [ -r \"/proc/$pid/stat\" ]; then");
  l("    estado=$(cat \"/proc/$pid/stat\" 2>/dev/null) || return 1");
  l("    estado=${estado##*) }");
  l("    estado=${estado%% *}");
  l("    [ \"$estado\" != Z ] || return 1");
  l("  fi");
  l("  return 0");
  l("}");
  l("log_linea \"Esperando cierre del proceso $pid\"");
  l("while sigue_vivo; do sleep 0.3; done");
  l("sleep 0.3");
  l("log_linea \"Copiando $src -> $dest\"");
  l("[ -f \"$src\" ] || fallo \"No existe $src\"");
  // The new bytes go into a copy of the old file (same mode and owner) beside it, which
  // is then renamed over it: the old executable is never left half written.
  l("if [ -e \"$dest\" ]; then");
  l("  err=$(cp -p \"$dest\" \"$tmp\" 2>&1) || fallo \"$err\"");
  l("else");
  l("  err=$( (: > \"$tmp\" && chmod 755 \"$tmp\") 2>&1) || fallo \"$err\"");
  l("fi");
  l("err=$(cat \"$src\" 2>&1 > \"$tmp\") || fallo \"$err\"");
  l("err=$(mv -f \"$tmp\" \"$dest\" 2>&1) || fallo \"$err\"");
  l("log_linea \"Copia completada\"");
  l("rm -f \"$src\"");
  l("rm -f \"$script\"");
  l("exit 0");
  return s;
}

std::optional<fs::path> _crear_script_reemplazo_update(const fs::path& descargado, const fs::path& ejecutable,
                                                       long pid) {
  std::string error;
  auto carpeta = _carpeta_updates(&error);
  fs::path base = carpeta ? *carpeta : util::carpeta_temporal() / kCarpeta;
  fs::path script = base / ("kelo_update_" + std::to_string(pid) + (kWindows ? ".ps1" : ".sh"));
  fs::path log = base / "update.log";
  _update_log("script_create_start path=" + script.string() + " src=" + descargado.string() +
              " dest=" + ejecutable.string() + " pid=" + std::to_string(pid));
  if (!carpeta) {
    util::log("⚠️ No se pudo crear el script de actualizacion: " + error);
    _update_log("script_create_error path=" + script.string());
    return std::nullopt;
  }
  std::string texto = kWindows ? _texto_script_powershell(descargado, ejecutable, pid, log)
                               : _texto_script_sh(descargado, ejecutable, pid, log, script);
  if (!escribir_archivo(script, texto, 0700, &error)) {
    util::log("⚠️ No se pudo crear el script de actualizacion: " + error);
    _update_log("script_create_error path=" + script.string());
    return std::nullopt;
  }
  _update_log("script_create_ok path=" + script.string());
  return script;
}

std::vector<std::string> _argv_script_reemplazo(const fs::path& script) {
  if (kWindows) return {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script.string()};
  return {"/bin/sh", script.string()};
}

std::string _lanzar_reemplazo(const fs::path& descargado) {
  std::string error;
  fs::path ejecutable = ejecutable_propio();
  auto script = _crear_script_reemplazo_update(descargado, ejecutable, static_cast<long>(::getpid()));
  std::vector<std::string> argv;
  if (script) {
    _update_log("script_launch path=" + script->string());
    argv = _argv_script_reemplazo(*script);
  } else if (kWindows) {
    argv = {descargado.string()};  // the download is then an installer of its own
  } else {
    // Running the download from the temporary folder would start a program with an
    // empty BASE_DIR of its own: without the script there is no safe hand-over.
    error = "no se pudo crear el script de reemplazo";
  }
  if (error.empty() && util::lanzar_desacoplado(argv, &error) > 0) return "";
  if (error.empty()) error = "no se pudo iniciar el proceso";
  _update_log("install_start_error err=" + error);
  return error;
}

void _iniciar_instalador_actualizacion(const fs::path& descargado) {
  std::string error = _lanzar_reemplazo(descargado);
  if (error.empty()) {
    // The script waits for this process to end: the orderly stop ends it.
    core::pedir_parada();
    return;
  }
  _mostrar("No pude iniciar el instalador de actualizacion: " + error);
}

// ---------------------------------------------------------------------------------------
// The flow.

void _check_update_flow() {
  auto info = _fetch_update_info();
  if (!info) return;
  if (!_is_newer_version(info->version, core::APP_VERSION)) return;

  std::string mensaje = _mensaje_nueva_version(*info);
  core::actualizar_ventana_respuesta(mensaje);
  auto respuesta = _ask_user_update(mensaje);
  liberar_consola();
  if (core::parada_pedida()) return;  // the question ended with the program's stop
  if (!respuesta || !*respuesta) {
    _mostrar("Actualizacion cancelada por el usuario.");
    return;
  }

  _mostrar("Descargando actualizacion...");
  auto ruta = _download_update(info->url, info->version);
  if (!ruta) {
    _mostrar("No se pudo descargar la actualizacion.");
    return;
  }
  if (!_verificar_sha256(*ruta, info->sha256)) {
    // A file that failed the check is not kept where a later run could take it.
    std::error_code ec;
    fs::remove(*ruta, ec);
    _mostrar("El archivo de actualizacion no paso la verificacion.");
    return;
  }

  _mostrar("Actualizacion descargada. KELO se cerrara en 3 segundos.\nVuelve a abrirlo manualmente.");
  if (core::esperar_parada(3.0)) return;  // stopped meanwhile: no hand-over
  _iniciar_instalador_actualizacion(*ruta);
}

void iniciar_check_actualizaciones() {
  const bool reservar = !hay_ventana() && consola_disponible();
  auto en_marcha = std::make_shared<util::Evento>();
  auto hilo = core::lanzar_hilo("comprobación de actualizaciones", [reservar, en_marcha](std::stop_token) {
    if (reservar) {
      ::flockfile(stdin);
      t_consola_reservada = true;
    }
    en_marcha->set();
    try {
      _check_update_flow();
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error comprobando actualizaciones: ") + e.what());
    } catch (...) {
      util::log("⚠️ Error comprobando actualizaciones.");
    }
    liberar_consola();
  });
  // Returns once the console is reserved (a thread start, not the network).
  if (hilo) en_marcha->wait_s(2.0);
}

}  // namespace kelo::update
