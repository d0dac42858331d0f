/*
 * Forwards both text adjustments to audio_y_volumen, so callers need not include that subsystem's
 * headers.
 */
#include "kelo/telegram/voz_puente.h"

#include "audio_y_volumen/transcripcion.h"
#include "audio_y_volumen/voz.h"

namespace kelo::telegram {

std::string _texto_para_voz(const std::string& texto) { return audio_y_volumen::normalizar_texto_para_voz(texto); }

std::string _numeros_en_transcripcion(const std::string& texto) {
  return audio_y_volumen::normalizar_transcripcion_numeros(texto);
}

}  // namespace kelo::telegram
