#pragma once
// Speech: a reply spoken aloud while the button board can cut it (filled by the button
// subsystem, which speaks through the audio subsystem).
#include <memory>
#include <string>

#include "serial_utils/puerto.h"

namespace kelo::core {

// The base class is the absent voice: a reply is only printed ("🔊 KELO: ..."), and the
// status goes through "hablando" to "inactivo" as a spoken reply would.
class Voz {
 public:
  virtual ~Voz() = default;
  // Speaks and returns when the speech is over, was stopped or never started; a failure
  // to generate or play it throws (callers print it).
  virtual void hablar_con_boton(const std::string& texto, const serial_utils::SerialPtr& ser);
  // The sentence of a failure, spoken as hablar_con_boton speaks; when the speech service
  // refuses it too (a rejected key, no credit, no connection) the local voice says it.
  virtual void hablar_aviso(const std::string& texto, const serial_utils::SerialPtr& ser) {
    hablar_con_boton(texto, ser);
  }
  virtual bool audio_reproduciendo() { return false; }
  // Stops the speech being played; true when it was cut.
  virtual bool detener_audio_si_hablando() { return false; }
};

// The installed voice, or the absent one.
std::shared_ptr<Voz> voz();
// Installs a voice; nullptr makes it absent again.
void instalar_voz(std::shared_ptr<Voz> v);

}  // namespace kelo::core
