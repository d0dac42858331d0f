/*
 * Gives the core its voice: an adapter turns each spoken-answer call into speech that the board
 * can cut, and hands the chime and playback queries straight to audio_y_volumen. The OpenAI client
 * is asked for when something is spoken, not when the adapter is installed.
 */
#include "kelo/button/instalar.h"

#include <memory>

#include "audio_y_volumen/timbre.h"
#include "audio_y_volumen/voz.h"
#include "kelo/button/hablar.h"
#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/capacidades/voz.h"

namespace kelo::button {

namespace {

class VozConBoton : public core::Voz {
 public:
  void hablar_con_boton(const std::string& texto, const serial_utils::SerialPtr& ser) override {
    button::hablar_con_boton(texto, conversation::cliente(), ser);
  }
  void hablar_aviso(const std::string& texto, const serial_utils::SerialPtr& ser) override {
    // Differs from hablar_con_boton only in passing local_si_rechaza as true; there it keeps its
    // default, false.
    button::hablar_con_boton(texto, conversation::cliente(), ser, true);
  }
  std::unique_ptr<core::HablaEnCurso> empezar_a_hablar(const serial_utils::SerialPtr& ser) override {
    class EnFrases : public core::HablaEnCurso {
     public:
      explicit EnFrases(const serial_utils::SerialPtr& ser) : h_(conversation::cliente(), ser) {}
      void decir(const std::string& frase) override { h_.decir(frase); }
      bool detenida() override { return h_.detenida(); }
      void detener() override { h_.detener(); }
      // The text argument is ignored: whatever is to be heard must already have gone through
      // decir.
      void terminar(const std::string&) override { h_.terminar(); }

     private:
      // Held by value, so destroying the core's object also destroys the speech.
      button::HablaConBoton h_;
    };
    return std::make_unique<EnFrases>(ser);
  }
  void tocar_timbre() override { audio_y_volumen::tocar_timbre(); }
  bool audio_reproduciendo() override { return audio_y_volumen::audio_reproduciendo(); }
  bool detener_audio_si_hablando() override { return audio_y_volumen::detener_audio_si_hablando(); }
};

}  // namespace

void instalar() { core::instalar_voz(std::make_shared<VozConBoton>()); }

}  // namespace kelo::button
