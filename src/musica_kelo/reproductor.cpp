#include "musica_kelo/reproductor.h"

#include <algorithm>
#include <mutex>

#include "platform/abrir.h"
#include "platform/medios.h"
#include "platform/red.h"
#include "util/log.h"
#include "util/sync.h"
#include "util/texto.h"

namespace kelo::musica_kelo {
namespace fs = std::filesystem;

namespace {

constexpr double kTimeoutConexion = 1.5;
constexpr double kTimeoutRespuesta = 1.0;
constexpr int kIntentosConexion = 10;
constexpr double kPausaEntreIntentos = 0.2;

// One player process and one RC connection for the whole program. Callers come from
// the turn loop, the Telegram thread and every thread that pauses music around a turn,
// so every operation holds this lock.
std::recursive_mutex vlc_m;
long g_proceso = -1;
platform::ConexionTcp g_conexion;

// Reads and discards whatever the player has written, so that its output never fills
// the socket buffers. A connection closed by the player is forgotten.
void descartar_pendiente() {
  if (!g_conexion.conectada()) return;
  g_conexion.recibir(0);
  if (g_conexion.cerrada_por_par()) g_conexion.cerrar();
}

bool escribir_linea(const std::string& cmd) { return g_conexion.enviar(cmd + "\n"); }

bool respuesta_completa(const std::string& texto) {
  for (const char* fin : {"( state ", "status: returned"}) {
    size_t p = texto.rfind(fin);
    if (p != std::string::npos && texto.find('\n', p) != std::string::npos) return true;
  }
  return false;
}

// Asks a running player (or one that will not end by itself) to quit: "shutdown" for
// the Lua module, "quit" for the classic one (each module ignores or merely logs out
// on the other's word). A player still running after that is ended.
void cerrar_reproductor_anterior() {
  if (g_conexion.conectada() || _vlc_conectar()) {
    descartar_pendiente();
    if (g_conexion.conectada()) {
      escribir_linea("shutdown");
      escribir_linea("quit");
    }
  }
  util::dormir(0.2);
  for (int i = 0; i < 40 && platform::proceso_vivo(g_proceso); ++i) util::dormir(0.05);
  if (platform::proceso_vivo(g_proceso)) platform::terminar_proceso(g_proceso);
}

bool abrir_predeterminada(const std::string& ruta, std::string& error) {
  return platform::abrir_con_aplicacion_predeterminada(fs::path(ruta), &error);
}

}  // namespace

std::optional<fs::path> RUTA_REPRODUCTOR_EXTERNO() { return platform::buscar_reproductor_externo(); }

bool vlc_activo() {
  std::lock_guard<std::recursive_mutex> lk(vlc_m);
  if (g_proceso <= 0) return false;
  if (platform::proceso_vivo(g_proceso)) return true;
  g_proceso = -1;
  g_conexion.cerrar();
  return false;
}

bool _vlc_conectar() {
  std::lock_guard<std::recursive_mutex> lk(vlc_m);
  if (g_conexion.conectada()) return true;
  return g_conexion.conectar(VLC_HOST, VLC_PORT, kTimeoutConexion, kTimeoutConexion);
}

void _vlc_cerrar_socket() {
  std::lock_guard<std::recursive_mutex> lk(vlc_m);
  g_conexion.cerrar();
}

bool _vlc_enviar(const std::string& cmd) {
  std::lock_guard<std::recursive_mutex> lk(vlc_m);
  if (!vlc_activo()) return false;
  descartar_pendiente();
  if (!_vlc_conectar()) return false;
  if (!escribir_linea(cmd)) {
    _vlc_cerrar_socket();
    if (!_vlc_conectar() || !escribir_linea(cmd)) {
      _vlc_cerrar_socket();
      return false;
    }
  }
  descartar_pendiente();
  return true;
}

std::vector<std::string> _argumentos_vlc(const fs::path& ejecutable, const std::vector<std::string>& rutas) {
  std::vector<std::string> argv{ejecutable.string(), "--extraintf", "rc", "--rc-host",
                                std::string(VLC_HOST) + ":" + std::to_string(VLC_PORT)};
  for (auto& o : platform::opciones_rc_plataforma()) argv.push_back(std::move(o));
  argv.insert(argv.end(), rutas.begin(), rutas.end());
  return argv;
}

bool _vlc_iniciar(const std::vector<std::string>& rutas) {
  std::lock_guard<std::recursive_mutex> lk(vlc_m);
  if (vlc_activo()) cerrar_reproductor_anterior();
  _vlc_cerrar_socket();
  auto exe = RUTA_REPRODUCTOR_EXTERNO();
  std::string error = "no se encontró el reproductor";
  long id = exe ? platform::lanzar_reproductor(_argumentos_vlc(*exe, rutas), &error) : -1;
  if (id <= 0) {
    util::log("[MÚSICA] Error iniciando VLC: " + error);
    g_proceso = -1;
    return false;
  }
  g_proceso = id;
  for (int intento = 0; intento < kIntentosConexion; ++intento) {
    if (_vlc_conectar()) return true;
    util::dormir(kPausaEntreIntentos);
  }
  return false;
}

InfoEstadoVlc _interpretar_estado(const std::string& respuesta) {
  InfoEstadoVlc info;
  for (const auto& linea : util::dividir(respuesta, "\n")) {
    auto tiene = [&](const char* s) { return linea.find(s) != std::string::npos; };
    if (tiene("( state playing )")) {
      info = {EstadoVlc::reproduciendo, ModuloRc::lua};
    } else if (tiene("( state paused )")) {
      info = {EstadoVlc::en_pausa, ModuloRc::lua};
    } else if (tiene("( state stopped )")) {
      info = {EstadoVlc::detenido, ModuloRc::lua};
    } else if (tiene("( play state:")) {
      info = {EstadoVlc::reproduciendo, ModuloRc::clasico};
    } else if (tiene("( pause state:") || tiene("Type 'pause' to continue") || tiene("Press pause to continue")) {
      info = {EstadoVlc::en_pausa, ModuloRc::clasico};
    } else if (tiene("( stop state:")) {
      info = {EstadoVlc::detenido, ModuloRc::clasico};
    } else if (tiene("status: returned")) {
      info.modulo = ModuloRc::clasico;
    }
  }
  return info;
}

InfoEstadoVlc _vlc_estado() {
  std::lock_guard<std::recursive_mutex> lk(vlc_m);
  if (!vlc_activo()) return {};
  // Not _vlc_enviar: it discards what the player wrote right after the command, which
  // may already be the start of this answer (then the state reads as unknown and a
  // "pause" toggle would resume a paused player).
  descartar_pendiente();
  if (!_vlc_conectar()) return {};
  if (!escribir_linea("status")) {
    _vlc_cerrar_socket();
    if (!_vlc_conectar() || !escribir_linea("status")) {
      _vlc_cerrar_socket();
      return {};
    }
  }
  std::string respuesta = g_conexion.recibir(kTimeoutRespuesta, respuesta_completa);
  if (g_conexion.cerrada_por_par()) g_conexion.cerrar();
  return _interpretar_estado(respuesta);
}

bool pausar_musica_vlc() {
  std::lock_guard<std::recursive_mutex> lk(vlc_m);
  if (!vlc_activo()) return false;
  // "pause" toggles in both modules: never send it to a player that is not playing.
  auto info = _vlc_estado();
  if (info.estado == EstadoVlc::en_pausa || info.estado == EstadoVlc::detenido) return true;
  return _vlc_enviar("pause");
}

bool continuar_musica_vlc() {
  std::lock_guard<std::recursive_mutex> lk(vlc_m);
  if (!vlc_activo()) return false;
  auto info = _vlc_estado();
  if (info.estado == EstadoVlc::reproduciendo) return true;
  // The classic module resumes a paused stream only with its "pause" toggle.
  if (info.estado == EstadoVlc::en_pausa && info.modulo == ModuloRc::clasico) return _vlc_enviar("pause");
  return _vlc_enviar("play");
}

bool siguiente_musica_vlc() {
  std::lock_guard<std::recursive_mutex> lk(vlc_m);
  if (!vlc_activo()) return false;
  auto info = _vlc_estado();
  // The classic module ignores "next" while paused.
  if (info.estado == EstadoVlc::en_pausa && info.modulo == ModuloRc::clasico && !_vlc_enviar("pause")) return false;
  return _vlc_enviar("next");
}

bool siguiente_musica() {
  if (vlc_activo()) return siguiente_musica_vlc();
  std::string error;
  if (platform::tecla_siguiente_pista(&error)) return true;
  util::log("[MÚSICA] Error enviando Siguiente pista: " + error);
  return false;
}

bool reproducir_cancion(const std::optional<Cancion>& cancion) {
  if (!cancion) return false;
  std::error_code ec;
  if (!fs::exists(fs::path(cancion->ruta), ec)) {
    util::log("[MÚSICA] Archivo no encontrado: " + cancion->ruta);
    return false;
  }
  util::log("[MÚSICA] Reproduciendo: " + cancion->nombre_original);
  if (RUTA_REPRODUCTOR_EXTERNO() && _vlc_iniciar({cancion->ruta})) return true;
  std::string error;
  if (abrir_predeterminada(cancion->ruta, error)) return true;
  util::log("[MÚSICA] Error al intentar reproducir: " + error);
  return false;
}

bool reproducir_carpeta(const std::optional<CarpetaMusica>& carpeta, const std::vector<Cancion>& canciones) {
  if (!carpeta) return false;
  std::error_code ec;
  if (!fs::is_directory(fs::path(carpeta->ruta_carpeta), ec)) {
    util::log("[MÚSICA] La carpeta ya no existe: " + carpeta->ruta_carpeta);
    return false;
  }
  const std::string prefijo = carpeta->ruta_carpeta + static_cast<char>(fs::path::preferred_separator);
  std::vector<Cancion> dentro;
  for (const auto& c : canciones)
    if (util::empieza_con(c.ruta, prefijo)) dentro.push_back(c);
  if (dentro.empty()) {
    util::log("[MÚSICA] No hay canciones mp3 dentro de la carpeta: " + carpeta->ruta_carpeta);
    return false;
  }
  std::stable_sort(dentro.begin(), dentro.end(),
                   [](const Cancion& a, const Cancion& b) { return a.nombre_original < b.nombre_original; });
  const std::string n = std::to_string(dentro.size());
  util::log("[MÚSICA] Carpeta '" + carpeta->nombre_original + "' con " + n + " canciones.");
  std::string error;
  if (RUTA_REPRODUCTOR_EXTERNO()) {
    util::log("[MÚSICA] Lanzando reproductor externo con " + n + " canciones...");
    std::vector<std::string> rutas;
    for (const auto& c : dentro) rutas.push_back(c.ruta);
    if (_vlc_iniciar(rutas)) return true;
    util::log("[MÚSICA] No se pudo controlar VLC; abriendo la primera canción.");
  } else {
    util::log("[MÚSICA] No hay reproductor externo configurado.");
    util::log("[MÚSICA] Abriendo solo la primera canción de la carpeta.");
  }
  if (abrir_predeterminada(dentro.front().ruta, error)) return true;
  util::log("[MÚSICA] Error al reproducir carpeta: " + error);
  return false;
}

}  // namespace kelo::musica_kelo
