#include "kelo/telegram/voz_puente.h"

#ifdef KELO_TELEGRAM_CON_VOZ
#include KELO_TELEGRAM_CON_VOZ
#endif

namespace kelo::telegram {

std::string _texto_para_voz(const std::string& texto) {
#ifdef KELO_TELEGRAM_CON_VOZ
  return audio_y_volumen::normalizar_texto_para_voz(texto);
#else
  return texto;
#endif
}

std::string _numeros_en_transcripcion(const std::string& texto) {
#ifdef KELO_TELEGRAM_CON_VOZ
  return audio_y_volumen::normalizar_transcripcion_numeros(texto);
#else
  return texto;
#endif
}

}  // namespace kelo::telegram
