#pragma once
// Speech: a reply spoken aloud while the button board can cut it (filled by the button
// subsystem, which speaks through the audio subsystem).
#include <memory>
#include <string>

#include "kelo/core/puerto_placa.h"

namespace kelo::core {

// An answer spoken while its text is still arriving.
class HablaEnCurso {
 public:
  virtual ~HablaEnCurso() = default;
  // A piece of the answer to say now (a voice that speaks whole answers only keeps to
  // terminar).
  virtual void decir(const std::string& frase) {}
  // True once the speech was stopped (the button, a hotkey, the window, or detener).
  virtual bool detenida() { return detenida_; }
  // Stops the speech and whatever was still to be said; terminar then says nothing more.
  virtual void detener() { detenida_ = true; }
  // No piece follows; `entero` is the whole text the pieces made up. Returns when the
  // speech is over, was stopped or never started; a failure to generate or play it
  // throws (callers print it).
  virtual void terminar(const std::string& entero) = 0;

 protected:
  bool detenida_ = false;
};

// The base class is the absent voice: a reply is only printed ("🔊 KELO: ..."), and the
// status goes through "hablando" to "inactivo" as a spoken reply would.
class Voz {
 public:
  virtual ~Voz() = default;
  // Speaks and returns when the speech is over, was stopped or never started; a failure
  // to generate or play it throws (callers print it).
  virtual void hablar_con_boton(const std::string& texto, const PuertoPlaca& ser);
  // The sentence of a failure, spoken as hablar_con_boton speaks; when the speech service
  // refuses it too (a rejected key, no credit, no connection) the local voice says it.
  virtual void hablar_aviso(const std::string& texto, const PuertoPlaca& ser) { hablar_con_boton(texto, ser); }
  // Starts an answer spoken piece by piece (see HablaEnCurso); the voice must outlive it.
  // The base speaks the whole text with hablar_con_boton once it is complete.
  virtual std::unique_ptr<HablaEnCurso> empezar_a_hablar(const PuertoPlaca& ser) {
    class Entera : public HablaEnCurso {
     public:
      Entera(Voz& v, PuertoPlaca s) : v_(v), ser_(std::move(s)) {}
      void terminar(const std::string& entero) override {
        if (!detenida_) v_.hablar_con_boton(entero, ser_);
      }

     private:
      Voz& v_;
      PuertoPlaca ser_;
    };
    return std::make_unique<Entera>(*this, ser);
  }
  // Plays the chime of announcements, timers and alarms, returning when it has finished.
  virtual void tocar_timbre() {}
  virtual bool audio_reproduciendo() { return false; }
  // Stops the speech being played; true when it was cut.
  virtual bool detener_audio_si_hablando() { return false; }
};

// The installed voice, or the absent one.
std::shared_ptr<Voz> voz();
// Installs a voice; nullptr makes it absent again.
void instalar_voz(std::shared_ptr<Voz> v);

}  // namespace kelo::core
