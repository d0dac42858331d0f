/*
 * Fills the core's registry slots with small lambdas that forward to this module's functions, so
 * callers of the registry can play, record, transcribe and control music without including these
 * headers. Start-up of the audio library is requested first and goes on in the background while
 * the slots are assigned.
 */
#include "audio_y_volumen/instalar.h"

#include <stdexcept>

#include "audio_y_volumen/grabacion.h"
#include "audio_y_volumen/musica_volumen.h"
#include "audio_y_volumen/portaudio.h"
#include "audio_y_volumen/transcripcion.h"
#include "audio_y_volumen/voz.h"
#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/registro.h"

namespace kelo::audio_y_volumen {

void instalar() {
  // The audio library starts now, on its own thread, so that no turn waits for it later.
  iniciar_audio();
  core::Registro& r = core::registro();
  r.audio_reproduciendo = [] { return audio_reproduciendo(); };
  r.detener_audio_si_hablando = [] { return detener_audio_si_hablando(); };
  r.beep_boton = [] { beep_boton(); };

  r.iniciar_ciclo_grabacion = [] { iniciar_ciclo_grabacion(); };
  r.grabar_audio = [] { return grabar_audio(); };
  // The slot yields plain text, so no error at all arrives as an empty string.
  r.obtener_ultimo_error_audio = [] { return obtener_ultimo_error_audio().value_or(""); };
  r.limpiar_error_audio = [] { limpiar_error_audio(); };
  r.marcar_fin_grabacion_por_boton = [] { marcar_fin_grabacion_por_boton(); };
  r.transcribir_audio = [] {
    // Looked up on each call, not at installation, so the slot can be filled before a client
    // exists; without one, the exception reaches whoever called the slot.
    auto cliente = conversation::cliente();
    if (!cliente) throw std::runtime_error("cliente de OpenAI no disponible");
    return transcribir_audio(*cliente);
  };

  r.pausar_musica_externa = [] { pausar_musica_externa(); };
  r.reanudar_musica_externa = [] { reanudar_musica_externa(); };
  r.cancelar_reanudacion_musica = [] { cancelar_reanudacion_musica(); };
  r.restaurar_volumen = [] { restaurar_volumen(); };
}

}  // namespace kelo::audio_y_volumen
