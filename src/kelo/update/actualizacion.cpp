#include "kelo/update/actualizacion.h"

#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/servicios.h"
#include "util/log.h"
#include "util/sync.h"

namespace kelo::update {
namespace fs = std::filesystem;

namespace {

// Shows a text of the flow in the window (and on MQTT) and on the console.
void _mostrar(const std::string& texto) {
  core::actualizar_ventana_respuesta(texto);
  util::log(texto);
}

}  // namespace

// A stop is requested only once the launch has succeeded. After a failure the program keeps
// running and shows the reason.
void _iniciar_instalador_actualizacion(const fs::path& descargado) {
  std::string error = _lanzar_reemplazo(descargado);
  if (error.empty()) {
    // The script waits for this process to end: the orderly stop ends it.
    core::pedir_parada();
    return;
  }
  _mostrar("No pude iniciar el instalador de actualizacion: " + error);
}

void _check_update_flow() {
  auto info = _fetch_update_info();
  if (!info) return;
  if (!_is_newer_version(info->version, core::APP_VERSION)) return;

  std::string mensaje = _mensaje_nueva_version(*info);
  core::actualizar_ventana_respuesta(mensaje);
  auto respuesta = _ask_user_update(mensaje);
  _liberar_consola();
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
  const bool reservar = _pregunta_por_consola();
  auto en_marcha = std::make_shared<util::Evento>();
  auto hilo = core::lanzar_hilo("comprobación de actualizaciones", [reservar, en_marcha](std::stop_token) {
    if (reservar) _reservar_consola();
    en_marcha->set();
    try {
      _check_update_flow();
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error comprobando actualizaciones: ") + e.what());
    } catch (...) {
      util::log("⚠️ Error comprobando actualizaciones.");
    }
    _liberar_consola();
  });
  // Returns once the console is reserved (a thread start, not the network).
  if (hilo) en_marcha->wait_s(2.0);
}

}  // namespace kelo::update
