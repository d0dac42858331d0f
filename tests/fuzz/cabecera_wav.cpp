// The start of a streamed speech answer (WAV) from the speech service, read as it arrives:
// whatever the bytes, the reader says "not yet", refuses them, or names a start of the
// samples within what it was given, and more bytes never change a start it found.
#include <optional>
#include <stdexcept>
#include <string>

#include "audio_y_volumen/voz.h"
#include "comun.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  const std::string bytes(fuzz::como_texto(data, size));
  std::optional<audio_y_volumen::CabeceraWav> h;
  try {
    h = audio_y_volumen::_leer_cabecera_wav(bytes);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!h) return 0;
  KELO_FUZZ_EXIGIR(h->inicio_datos <= bytes.size());
  KELO_FUZZ_EXIGIR(h->frecuencia > 0 && h->canales > 0);
  auto otra = audio_y_volumen::_leer_cabecera_wav(bytes + std::string(64, '\0'));
  KELO_FUZZ_EXIGIR(otra && otra->inicio_datos == h->inicio_datos);
  return 0;
}
