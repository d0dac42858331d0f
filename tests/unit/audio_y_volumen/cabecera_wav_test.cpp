// The start of a streamed WAV answer, read piece by piece as it arrives.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_y_volumen/voz.h"
#include "fakes/audio.h"

namespace kelo::audio_y_volumen {
namespace {

// The low n bytes of v, lowest first, as WAV stores numbers: le(5, 4) is 05 00 00 00.
std::string le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A header: RIFF, fmt (format tag, channels, rate, bits), optional chunks before "data".
std::string cabecera(uint16_t tipo, uint16_t canales, uint32_t frecuencia, uint16_t bits,
                     const std::string& antes = "") {
  // Byte rate and block size follow from the other fields: stereo at 48000 Hz and 16 bits gives
  // 192000 and 4.
  std::string fmt = le(tipo, 2) + le(canales, 2) + le(frecuencia, 4) + le(frecuencia * canales * bits / 8, 4) +
                    le(canales * bits / 8, 2) + le(bits, 2);
  // Both lengths are 0xFFFFFFFF because a streamed answer does not know its size yet. With no
  // extra chunk the samples start at 12 (RIFF) + 24 (fmt) + 8 (data) = 44.
  return "RIFF" + le(0xFFFFFFFFu, 4) + "WAVE" + "fmt " + le(static_cast<uint32_t>(fmt.size()), 4) + fmt + antes +
         "data" + le(0xFFFFFFFFu, 4);
}

TEST(CabeceraWav, SeLeeAlCompletarseYLoQueNoEsAudioSeRechaza) {
  struct Caso {
    const char* nombre;
    std::string bytes;
    std::optional<CabeceraWav> esperada;  // absent: throws
  };
  // Takes 8 + 5 + 1 = 14 bytes, the amount added to 44 in its case. Skipping only the 5 declared
  // bytes would leave the reader one byte off at "data".
  const std::string lista = "LIST" + le(5, 4) + "abcde" + std::string(1, '\0');  // odd size: one pad byte
  const std::vector<Caso> casos = {
      {"the service's answer", fakes::wav_streamed_24k(0.5), CabeceraWav{44, 24000, 1}},
      {"stereo at 48 kHz", cabecera(1, 2, 48000, 16), CabeceraWav{44, 48000, 2}},
      {"extensible format tag", cabecera(0xFFFE, 1, 24000, 16), CabeceraWav{44, 24000, 1}},
      {"another chunk before the samples", cabecera(1, 1, 24000, 16, lista), CabeceraWav{44 + 14, 24000, 1}},
      {"not a RIFF file", "{\"error\": {\"message\": \"no\"}}", std::nullopt},
      {"8-bit samples", cabecera(1, 1, 24000, 8), std::nullopt},
      {"floating point samples", cabecera(3, 1, 24000, 32), std::nullopt},
      {"no channels", cabecera(1, 0, 24000, 16), std::nullopt},
      {"samples before the format", "RIFF" + le(0xFFFFFFFFu, 4) + "WAVE" + "data" + le(8, 4) + "12345678",
       std::nullopt},
      {"a chunk that never ends", "RIFF" + le(0, 4) + "WAVE" + "junk" + le(0xFFFFFFFFu, 4) + std::string(70000, 'x'),
       std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Every cut short of the whole header is "not yet" (or already a clear refusal).
    const size_t fin = c.esperada ? c.esperada->inicio_datos : c.bytes.size();
    // An accepted case is cut at 0 to 43 bytes when its samples start at 44. A refused one is
    // tried at each length short of the full text.
    for (size_t n = 0; n < fin; ++n) {
      try {
        EXPECT_FALSE(_leer_cabecera_wav(c.bytes.substr(0, n)).has_value()) << n;
      } catch (const std::runtime_error&) {
        // Throwing early is fine only for input that ends up refused. A valid header that is
        // merely incomplete must give an empty result, or a slow answer would be taken for a bad
        // one.
        EXPECT_FALSE(c.esperada.has_value()) << n;
      }
    }
    if (c.esperada) {
      // The bytes may run on past the header, as in the first case, and the result must still
      // point at the first sample.
      auto h = _leer_cabecera_wav(c.bytes);
      ASSERT_TRUE(h.has_value());
      EXPECT_EQ(h->inicio_datos, c.esperada->inicio_datos);
      EXPECT_EQ(h->frecuencia, c.esperada->frecuencia);
      EXPECT_EQ(h->canales, c.esperada->canales);
    } else {
      EXPECT_THROW(_leer_cabecera_wav(c.bytes), std::runtime_error);
    }
  }
}

}  // namespace
}  // namespace kelo::audio_y_volumen
