#include "kelo/core/ganchos.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "kelo/core/capacidades/alarmas.h"
#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/capacidades/placa.h"
#include "kelo/core/capacidades/ventana.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"
#include "kelo/core/servicios.h"
#include "util/acotado.h"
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

void mostrar_respuesta_en_curso(const std::string& texto) {
  auto v = ventana();
  if (!v->hay_ventana()) return;
  v->set_response(t_dicho.empty() ? texto : has_dicho(t_dicho) + "\n\n" + texto);
}

std::string acotar_entrada(const std::string& texto) {
  std::string limpio = util::quitar_controles(texto);
  if (limpio.size() <= util::MAX_TEXTO_ENTRADA) return limpio;
  util::log("⚠️ Texto recortado a 64 KiB (llegaron " + std::to_string(limpio.size()) + " bytes).");
  return util::cortar_utf8(limpio, util::MAX_TEXTO_ENTRADA);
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
// Taken for the whole of a status change, so that the window and MQTT get the statuses in
// the order they were decided (a held "inactivo" shown late never passes a newer status).
std::recursive_mutex g_estado_m;
std::string g_estado = "inactivo";  // the last status word, for a detail shown beside it
std::string g_detalle;              // the detail that stays beside every status word until cleared

// A failed turn's "error" stays in sight: an "inactivo" that comes sooner than PLAZO_ERROR
// after it is shown when that time is up, unless the next turn starts first ("escuchando",
// "pensando", another "error"). The spoken apology ("hablando") keeps the hold. At least 3 s
// wherever it is shown: the half second more covers an "error" that takes longer to reach a
// dashboard than the "inactivo" after it (a busy network thread sends both at once).
constexpr std::chrono::milliseconds PLAZO_ERROR{3500};
std::optional<std::chrono::steady_clock::time_point> g_error_hasta;
uint64_t g_generacion = 0;  // changes whenever a held "inactivo" is dropped or replaced
bool g_inactivo_retenido = false;
std::string g_detalle_retenido;  // the detail the held "inactivo" is shown with
std::condition_variable_any g_estado_cv;

void mostrar_y_publicar_estado(const std::string& estado, const std::string& detalle) {
  g_estado = estado;
  auto v = ventana();
  if (v->hay_ventana()) v->set_status(estado, detalle);
  util::json j = util::json::object();
  j["state"] = estado;
  j["detail"] = detalle;
  publicar("status", util::dump_python(j));
}

void soltar_inactivo_retenido() {
  if (!g_inactivo_retenido) return;
  g_inactivo_retenido = false;
  ++g_generacion;
  g_estado_cv.notify_all();
}

// Shows the held "inactivo" when the error's time is up (a thread of the services, so the
// program's stop ends the wait).
void retener_inactivo(const std::string& detalle, std::chrono::steady_clock::time_point hasta) {
  soltar_inactivo_retenido();
  g_inactivo_retenido = true;
  g_detalle_retenido = detalle;
  const uint64_t generacion = ++g_generacion;
  auto hilo = lanzar_hilo("estado de error", [hasta, generacion](const std::stop_token& parar) {
    std::unique_lock<std::recursive_mutex> lk(g_estado_m);
    if (g_estado_cv.wait_until(lk, parar, hasta, [generacion] { return g_generacion != generacion; })) return;
    if (parar.stop_requested()) return;
    g_inactivo_retenido = false;
    g_error_hasta.reset();
    mostrar_y_publicar_estado("inactivo", g_detalle_retenido);
  });
  if (!hilo) {
    // The program is stopping: nothing waits any more.
    g_inactivo_retenido = false;
    mostrar_y_publicar_estado("inactivo", detalle);
  }
}
}  // namespace

void actualizar_detalle_estado(const std::string& detalle) {
  std::lock_guard<std::recursive_mutex> lk(g_estado_m);
  g_detalle = detalle;
  // Beside the word in sight; a held "inactivo" takes it too.
  if (g_inactivo_retenido) g_detalle_retenido = detalle;
  mostrar_y_publicar_estado(g_estado, detalle);
}

void actualizar_estado_kelo(const std::string& estado, const std::string& detalle_dado) {
  std::lock_guard<std::recursive_mutex> lk(g_estado_m);
  const std::string detalle = detalle_dado.empty() ? g_detalle : detalle_dado;
  const auto ahora = std::chrono::steady_clock::now();
  if (g_error_hasta && ahora >= *g_error_hasta) g_error_hasta.reset();
  if (estado == "error") {
    soltar_inactivo_retenido();
    g_error_hasta = ahora + PLAZO_ERROR;
  } else if (estado == "inactivo" && g_error_hasta) {
    retener_inactivo(detalle, *g_error_hasta);
    return;
  } else if (estado == "hablando") {
    // A speech during the hold (the apology itself, a reminder) ends in its own "inactivo".
    soltar_inactivo_retenido();
  } else {
    soltar_inactivo_retenido();
    g_error_hasta.reset();
  }
  mostrar_y_publicar_estado(estado, detalle);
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
  if (auto ser = serial_conn()) placa()->enviar(ser, "STOP");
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
  // A key that stops a ringing alarm starts no turn; it also silences what was said.
  const bool alarma_parada = alarmas()->detener_alarmas_sonando();
  if (_interrumpir_habla_por_hotkey() || alarma_parada) return;
  {
    std::lock_guard<std::mutex> lk(mic_mode_override_lock);
    mic_mode_override = modo;
  }
  mic_trigger_event.set();
}

void iniciar_hilo_mic_por_enter() {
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
      const std::string texto = util::trim(acotar_entrada(linea));
      if (!texto.empty()) {
        util::log("⌨️ Texto desde la consola: " + texto);
        ui_input_queue.put(Peticion{texto, std::string(MODO_DOCS)});
        continue;
      }
      mic_trigger_event.set();
    }
  });
}

}  // namespace kelo::core
