#include "app/instalar/audio_y_volumen.h"

#include <memory>
#include <stdexcept>

#include "audio_y_volumen/grabacion.h"
#include "audio_y_volumen/musica_volumen.h"
#include "audio_y_volumen/portaudio.h"
#include "audio_y_volumen/transcripcion.h"
#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/musica.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/servicios.h"
#include "openai/cliente.h"
#include "util/sistema.h"

namespace kelo::audio_y_volumen {

namespace {

class GrabacionMicrofono : public core::Grabacion {
 public:
  void iniciar_ciclo_grabacion() override { audio_y_volumen::iniciar_ciclo_grabacion(); }
  // The transcription starts at the first pause after the speech, while the recording
  // waits to see whether the speech goes on.
  bool grabar_audio() override {
    AvisosPausa avisos;
    avisos.pausa = [](const std::vector<int16_t>& pcm) { anticipar_transcripcion(openai::cliente(), pcm); };
    avisos.sigue = [] { descartar_transcripcion_anticipada(); };
    return audio_y_volumen::grabar_audio(avisos);
  }
  std::string obtener_ultimo_error_audio() override {
    return audio_y_volumen::obtener_ultimo_error_audio().value_or("");
  }
  void limpiar_error_audio() override { audio_y_volumen::limpiar_error_audio(); }
  void marcar_fin_grabacion_por_boton() override { audio_y_volumen::marcar_fin_grabacion_por_boton(); }
  std::string transcribir_audio() override {
    auto cliente = openai::cliente();
    if (!cliente) throw std::runtime_error("cliente de OpenAI no disponible");
    return audio_y_volumen::transcribir_audio(std::move(cliente));
  }
  void beep_boton() override { audio_y_volumen::beep_boton(); }
};

// The music subsystem's VLC player, asked for at each call: it may be installed after the
// audio.
class VlcDeLaMusica : public ReproductorPropio {
 public:
  bool activo() override { return core::musica()->vlc_activo(); }
  bool pausar() override { return core::musica()->pausar_musica_vlc(); }
  bool continuar() override { return core::musica()->continuar_musica_vlc(); }
};

class ReproductoresDelSistema : public core::OtrosReproductores {
 public:
  void pausar_musica_externa() override { audio_y_volumen::pausar_musica_externa(); }
  void pausar_musica_externa_en_paralelo() override { audio_y_volumen::pausar_musica_externa_en_paralelo(); }
  void esperar_pausa_en_curso() override { audio_y_volumen::esperar_pausa_en_curso(); }
  void reanudar_musica_externa() override { audio_y_volumen::reanudar_musica_externa(); }
  void cancelar_reanudacion_musica() override { audio_y_volumen::cancelar_reanudacion_musica(); }
  void restaurar_volumen() override { audio_y_volumen::restaurar_volumen(); }
};

}  // namespace

void instalar() {
  // Set while this is still the only thread: the libraries read the environment unlocked.
  util::fijar_variable_entorno_si_falta("JACK_NO_START_SERVER", "1");
  core::instalar_grabacion(std::make_shared<GrabacionMicrofono>());
  core::instalar_otros_reproductores(std::make_shared<ReproductoresDelSistema>());
  fijar_reproductor_propio(std::make_shared<VlcDeLaMusica>());
  // The audio library starts now, on a thread of its own and with a time limit (see
  // portaudio.cpp), so that the first sound finds it ready. A thread of the services waits
  // for that start-up to return: the orderly stop then either ends after it or, when it
  // hangs, ends the process without running the exit handlers under a start-up that is
  // still inside the library.
  core::lanzar_hilo("inicio del audio", [](std::stop_token) {
    iniciar_audio();
    esperar_fin_del_inicio();
  });
}

}  // namespace kelo::audio_y_volumen
