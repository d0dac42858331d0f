#include "kelo/core/ganchos.h"

#include <atomic>
#include <iostream>
#include <thread>

#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/capacidades/ventana.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"
#include "util/json_archivo.h"
#include "util/log.h"

namespace kelo::core {

namespace {
void publicar(const std::string& sufijo, const std::string& payload) { mqtt()->mqtt_publicar(sufijo, payload, false); }
std::atomic<bool> g_hilo_enter{false};
}  // namespace

void actualizar_ventana_respuesta(const std::string& texto) {
  auto v = ventana();
  if (v->hay_ventana()) v->set_response(texto);
  publicar("response", texto);
}

void actualizar_estado_kelo(const std::string& estado, const std::string& detalle) {
  auto v = ventana();
  if (v->hay_ventana()) v->set_status(estado, detalle);
  util::json j = util::json::object();
  j["state"] = estado;
  j["detail"] = detalle;
  publicar("status", util::dump_python(j));
}

void mostrar_ventana_respuesta() {
  auto v = ventana();
  if (v->hay_ventana()) v->show_window();
}

void actualizar_chat_id_telegram(const std::string& chat_id) {
  auto v = ventana();
  if (v->hay_ventana()) v->set_response("Telegram: chat_id recibido = " + chat_id);
}

bool _interrumpir_habla_por_hotkey() {
  auto v = voz();
  bool sonando = v->audio_reproduciendo();
  auto cancel = tts_cancel_event();
  if (cancel) cancel->set();
  if (sonando) v->detener_audio_si_hablando();
  if (!sonando && !cancel) return false;
  if (auto ser = serial_conn()) serial_utils::enviar_comando(ser, "STOP");
  otros_reproductores()->reanudar_musica_externa();
  util::log("🛑 KELO se calló. Vuelve a presionar la tecla para hacer una nueva pregunta.");
  return true;
}

void procesar_hotkey_mic(const std::string& modo) {
  auto g = grabacion();
  g->beep_boton();
  if (mic_listening_event.is_set()) {
    g->marcar_fin_grabacion_por_boton();
    return;
  }
  if (_interrumpir_habla_por_hotkey()) return;
  {
    std::lock_guard<std::mutex> lk(mic_mode_override_lock);
    mic_mode_override = modo;
  }
  mic_trigger_event.set();
}

void iniciar_hilo_mic_por_enter() {
  if (g_hilo_enter.exchange(true)) return;
  std::thread([] {
    bool mostrar = true;
    while (true) {
      if (mostrar) util::log("Pulsa ENTER para hablar con KELO por micrófono...");
      std::string linea;
      if (!std::getline(std::cin, linea)) {
        // Console input has ended (or is not there): try again later, without
        // repeating the prompt every half second.
        std::cin.clear();
        mostrar = false;
        util::dormir(0.5);
        continue;
      }
      mostrar = true;
      mic_trigger_event.set();
    }
  }).detach();
}

}  // namespace kelo::core
