#pragma once
// Speaking an answer while the board's buttons can cut it short: the one way in which the
// assistant's spoken answers are said.
#include <memory>
#include <string>
#include <thread>

#include "audio_y_volumen/voz.h"
#include "kelo/conversation/openai_cliente.h"
#include "serial_utils/puerto.h"
#include "util/sync.h"

namespace kelo::button {

// Silences the speech: stops the held playback, sends "STOP" to the board (when there is
// one) and resumes the music paused for the turn.
void _silenciar_habla(const serial_utils::SerialPtr& ser);

// Watches the board while the assistant prepares or speaks an answer, until `stop_event`
// is set. Any line counts as a press: it goes to a waiting local announcement, or sets
// the cancel signal and silences the speech (or, when nothing plays yet, cancels the
// answer being prepared). Returns at once without a port.
void monitorear_boton_mientras_habla(serial_utils::SerialPtr ser, std::shared_ptr<util::Evento> stop_event,
                                     double timeout_s = 0.1, std::shared_ptr<util::Evento> cancel_event = nullptr);

// Blocks until the speech of `tts_thread` is over: played to its end, stopped, cancelled
// (the playback is stopped then) or never started (generation failed or was cancelled).
void _esperar_audio_o_cancelar(const std::shared_ptr<audio_y_volumen::HiloVoz>& tts_thread,
                               const std::shared_ptr<util::Evento>& cancel_event, double check_interval = 0.05);

// Speaks `texto` and returns when the speech has ended, was stopped or never started.
// With a board the speech is generated in the background and a press cancels or silences
// it; without one it is generated on this thread and its failures are thrown (after the
// status is back to "inactivo"). `local_si_rechaza`: see audio_y_volumen::hablar.
void hablar_con_boton(const std::string& texto, std::shared_ptr<const conversation::ClienteOpenAI> client,
                      const serial_utils::SerialPtr& ser, bool local_si_rechaza = false);

// An answer spoken piece by piece as its text arrives, with the board's buttons watched
// all along as hablar_con_boton does: "hablando" from the start, a press silences the
// answer (the playback, the pending pieces and whoever feeds them, through detenida()),
// "inactivo" at the end. Without a board, a failure to speak is thrown by terminar.
class HablaConBoton {
 public:
  HablaConBoton(std::shared_ptr<const conversation::ClienteOpenAI> client, serial_utils::SerialPtr ser);
  ~HablaConBoton();
  HablaConBoton(const HablaConBoton&) = delete;
  HablaConBoton& operator=(const HablaConBoton&) = delete;

  void decir(const std::string& frase);
  bool detenida() const;
  void detener();
  // No piece follows; returns when the speech is over or was stopped.
  void terminar();

 private:
  void cerrar_turno();
  serial_utils::SerialPtr ser_;
  std::shared_ptr<util::Evento> cancel_;
  std::shared_ptr<util::Evento> parar_;
  std::shared_ptr<util::Evento> monitor_fin_;
  std::thread monitor_;
  std::unique_ptr<audio_y_volumen::VozEnFrases> voz_;
  bool cerrado_ = false;
};

}  // namespace kelo::button
