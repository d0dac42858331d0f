#pragma once
// Recording and transcription: the microphone turn, the press beep and the end of a
// recording by a press (filled by the audio subsystem).
#include <memory>
#include <string>

namespace kelo::core {

// The base class is the absent recorder: nothing is recorded, as with no microphone.
class Grabacion {
 public:
  virtual ~Grabacion() = default;
  // Starts a new recording cycle (forgets an earlier end-by-press).
  virtual void iniciar_ciclo_grabacion() {}
  // Records until silence, the time limit or a press; false when nothing was recorded.
  virtual bool grabar_audio() { return false; }
  // Why the last recording failed ("no_mic" when there is no microphone).
  virtual std::string obtener_ultimo_error_audio() { return "no_mic"; }
  virtual void limpiar_error_audio() {}
  virtual void marcar_fin_grabacion_por_boton() {}
  // The text of the last recording ("" when nothing was understood); a service failure throws.
  virtual std::string transcribir_audio() { return ""; }
  // The short beep that acknowledges a press.
  virtual void beep_boton() {}
};

std::shared_ptr<Grabacion> grabacion();
void instalar_grabacion(std::shared_ptr<Grabacion> g);

}  // namespace kelo::core
