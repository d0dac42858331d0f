/*
 * Sends answers, transcripts and status to MQTT, and to the window when there is one, and turns
 * key presses and console lines into events and queued requests. What a turn heard is kept per
 * thread, so an answer shown by another thread does not carry it. The last status word is shared
 * by all threads under its own mutex, which lets a detail be refreshed without knowing the word.
 */
#include "kelo/core/ganchos.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/capacidades/ventana.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"
#include "kelo/core/servicios.h"
#include "util/consola.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::core {

namespace {
void publicar(const std::string& sufijo, const std::string& payload) { mqtt()->mqtt_publicar(sufijo, payload, false); }
std::atomic<bool> g_hilo_enter{false};
// What the spoken turn running on this thread heard.
thread_local std::string t_dicho;
std::string has_dicho(const std::string& texto) { return "Has dicho: " + texto; }
}  // namespace

void actualizar_ventana_respuesta(const std::string& texto) { actualizar_ventana_respuesta(texto, ""); }

// With "hola" heard, the answer "Buenas" and the foot "Fin", the window shows "Has dicho: hola",
// "Buenas" and "Fin" with empty lines between them, while MQTT gets "Buenas" alone.
void actualizar_ventana_respuesta(const std::string& texto, const std::string& pie) {
  auto v = ventana();
  if (v->hay_ventana()) {
    std::string w = texto;
    if (!t_dicho.empty()) w = has_dicho(t_dicho) + "\n\n" + w;
    if (!pie.empty()) w += "\n\n" + pie;
    v->set_response(w);
  }
  publicar("response", texto);
}

void mostrar_transcripcion(const std::string& texto) {
  t_dicho = texto;
  auto v = ventana();
  if (v->hay_ventana()) v->set_response(has_dicho(texto));
  publicar("transcript", texto);
}

// A thread that goes on to another turn must call this first, or the old transcript would stand
// above the new answers.
void olvidar_transcripcion() { t_dicho.clear(); }

namespace {
std::mutex g_estado_m;
std::string g_estado = "inactivo";  // the last status word, for a detail shown beside it
}  // namespace

void actualizar_detalle_estado(const std::string& detalle) {
  std::string estado;
  {
    // The lock is released before the call below, which takes the same non-recursive mutex and
    // would otherwise deadlock.
    std::lock_guard<std::mutex> lk(g_estado_m);
    estado = g_estado;
  }
  actualizar_estado_kelo(estado, detalle);
}

void actualizar_estado_kelo(const std::string& estado, const std::string& detalle) {
  {
    std::lock_guard<std::mutex> lk(g_estado_m);
    g_estado = estado;
  }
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
  // Read before the cancel event is set, so the cancellation cannot change the result.
  bool sonando = v->audio_reproduciendo();
  auto cancel = tts_cancel_event();
  if (cancel) cancel->set();
  if (sonando) v->detener_audio_si_hablando();
  // A reply that can be cancelled but is not sounding yet also counts as something to silence.
  if (!sonando && !cancel) return false;
  if (auto ser = serial_conn()) serial_utils::enviar_comando(ser, "STOP");
  otros_reproductores()->reanudar_musica_externa();
  util::log("🛑 KELO se calló. Vuelve a presionar la tecla para hacer una nueva pregunta.");
  return true;
}

// A press means the first of three things that applies: end the recording under way, silence the
// reply, or ask for a new recording.
void procesar_hotkey_mic(const std::string& modo) {
  auto g = grabacion();
  g->beep_boton();
  if (mic_listening_event.is_set()) {
    g->marcar_fin_grabacion_por_boton();
    return;
  }
  if (_interrumpir_habla_por_hotkey()) return;
  {
    // The mode is stored before the event is set, so whoever wakes on the event finds the mode of
    // this press.
    std::lock_guard<std::mutex> lk(mic_mode_override_lock);
    mic_mode_override = modo;
  }
  mic_trigger_event.set();
}

void iniciar_hilo_mic_por_enter() {
  // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
  // only one starts the reader.
  if (g_hilo_enter.exchange(true)) return;
  lanzar_hilo("tecla Enter", [](std::stop_token parar) {
    bool mostrar = true;
    while (!parar.stop_requested()) {
      if (mostrar) {
        util::log("Pulsa ENTER para hablar con KELO por micrófono...");
        util::log("   (o escribe tu pregunta y pulsa ENTER)");
      }
      mostrar = false;
      // The lock of stdin is taken only once a line can be read: the update question
      // reserves the console by holding it, and nobody waits for it meanwhile.
      if (!util::esperar_entrada(stdin)) return;
      if (::ftrylockfile(stdin) != 0) {
        if (esperar_parada(0.05)) return;
        continue;
      }
      std::string linea;
      util::LecturaConsola r = util::leer_linea_vigilada(stdin, linea);
      // The stream keeps its end-of-file mark until it is cleared. The unlocked variant is enough
      // because this thread holds the lock of stdin here.
      if (r == util::LecturaConsola::fin_entrada) ::clearerr_unlocked(stdin);
      ::funlockfile(stdin);
      if (r == util::LecturaConsola::parada) return;
      if (r == util::LecturaConsola::fin_entrada) {
        // Console input has ended (or is not there): try again later, without
        // repeating the prompt every half second.
        if (esperar_parada(0.5)) return;
        continue;
      }
      mostrar = true;
      // A line with text is a typed request, as from the window's entry; an empty one
      // starts the microphone.
      const std::string texto = util::trim(linea);
      if (!texto.empty()) {
        util::log("⌨️ Texto desde la consola: " + texto);
        ui_input_queue.put(Peticion{texto, std::string(MODO_DOCS)});
        continue;
      }
      // Unlike a microphone key, Enter leaves mic_mode_override as it is.
      mic_trigger_event.set();
    }
  });
}

}  // namespace kelo::core
