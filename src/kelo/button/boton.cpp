/*
 * Turns lines from the serial port into decisions about button presses, in two loops. One waits
 * for a press and returns the mode of the next turn, after giving waiting announcements, ringing
 * alarms and current speech their claim on it. The other runs during a recording and marks its
 * end. Both reach audio, alarms and music through the core capabilities and signal announcements
 * through shared events.
 */
#include "kelo/button/boton.h"

#include <chrono>

#include "kelo/core/capacidades/alarmas.h"
#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"
#include "util/log.h"

namespace kelo::button {

namespace {

using serial_utils::ErrorSerie;

// Read time-out of the port when the caller gives none.
constexpr double kTimeoutPuerto = 1.0;

bool es_boton(const std::string& linea) { return linea == "BTN_N" || linea == "BTN_D"; }

void _beep() { core::grabacion()->beep_boton(); }

bool _hablando() {
  // If the voice state cannot be read, the press is treated as made in silence and can start a
  // question.
  try {
    return core::voz()->audio_reproduciendo();
  } catch (const std::exception&) {
    return false;
  }
}

// Stops the speech, turns the board's LED off and resumes the music paused for the turn.
void _silenciar(const serial_utils::SerialPtr& ser) {
  core::voz()->detener_audio_si_hablando();
  serial_utils::enviar_comando(ser, "STOP");
  core::otros_reproductores()->reanudar_musica_externa();
}

double segundos_desde(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

std::optional<std::string> esperar_boton_arduino(const serial_utils::SerialPtr& ser, std::optional<double> timeout_s,
                                                 bool show_prompt) {
  if (show_prompt) {
    util::log("");
    util::log("🔘 Esperando señal desde Arduino/ESP32:");
    util::log("   BTN_N = consulta normal");
    util::log("   BTN_D = consulta con documentos (RAG)");
    util::log("");
  }
  if (!ser) throw ErrorSerie("no hay puerto serie abierto");
  // The limit applies to each read, not to the whole wait: with 5 seconds, an unknown line
  // arriving after 4 starts a fresh 5.
  const double espera = timeout_s.value_or(kTimeoutPuerto);
  while (true) {
    std::string linea;
    try {
      linea = serial_utils::leer_linea(*ser, espera);
    } catch (const ErrorSerie& e) {
      util::log(std::string("⚠️ Error de serial: ") + e.what());
      throw;
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error de serial: ") + e.what());
      // Other exceptions are converted, so callers have a single type to catch for a failed read.
      throw ErrorSerie(e.what());
    }
    if (linea.empty()) {
      // Without a caller's limit, an empty read only means that one port time-out passed, and the
      // loop reads again.
      if (timeout_s) return std::nullopt;
      continue;
    }
    util::log("📨 Recibido desde Arduino/ESP32: " + linea);
    if (!es_boton(linea)) continue;

    _beep();
    core::otros_reproductores()->pausar_musica_externa();
    // Read once and used by the branches below, whose order sets the priority: announcement,
    // alarm, speech, then question.
    const bool hablando = _hablando();

    // A waiting announcement takes the press before alarms are looked at. Speech is silenced
    // before the trigger is set.
    if (core::aviso_local_waiting_event.is_set()) {
      if (hablando) _silenciar(ser);
      core::aviso_local_trigger_event.set();
      return std::string(core::MODO_AVISO_LOCAL);
    }
    // A press that stops a ringing alarm is used up by it.
    if (core::alarmas()->detener_alarmas_sonando()) {
      if (hablando) _silenciar(ser);
      continue;
    }
    if (hablando) {
      _silenciar(ser);
      util::log("🛑 KELO se calló. Vuelve a presionar el botón para hacer una nueva pregunta.");
      continue;
    }
    if (linea == "BTN_N") {
      util::log("🔵 Modo: consulta NORMAL (sin documentos).");
      return std::string(core::MODO_NORMAL);
    }
    util::log("📚 Modo: consulta con DOCUMENTOS personales.");
    return std::string(core::MODO_DOCS_ONLY);
  }
}

void monitorear_boton_mientras_graba(serial_utils::SerialPtr ser, std::shared_ptr<util::Evento> stop_event,
                                     double timeout_s, double ignore_window_s) {
  if (!ser) return;
  util::log("🔊 Monitoreando botón mientras KELO escucha (para corte manual)...");
  const auto inicio = std::chrono::steady_clock::now();
  // Without a stop event, only an accepted press or a read failure ends the loop. The event is
  // checked between reads, so a short read time-out keeps the reaction quick.
  while (!(stop_event && stop_event->is_set())) {
    std::string linea;
    try {
      linea = serial_utils::leer_linea(*ser, timeout_s);
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error de serial en monitor de botón: ") + e.what());
      return;
    }
    if (linea.empty()) continue;
    util::log("📨 [monitor] Recibido mientras escucha: " + linea);
    if (!es_boton(linea)) continue;
    // With the default window of 0.4 s, a press read at 0.2 s is dropped and one at 0.4 s counts.
    // The steady clock keeps this unaffected by changes to the system time.
    if (segundos_desde(inicio) < ignore_window_s) {
      util::log("⏳ Señal de botón ignorada (rebote/inmediata).");
      continue;
    }
    _beep();
    core::grabacion()->marcar_fin_grabacion_por_boton();
    util::log("🛑 Botón presionado durante escucha: deteniendo grabación.");
    return;
  }
}

}  // namespace kelo::button
