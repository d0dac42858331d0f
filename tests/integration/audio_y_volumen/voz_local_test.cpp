// The local voice (eSpeak NG) standing in for the speech service during an outage: the
// same output device and file, one console line per outage, and no stand-in for a
// refused key or a bad request.
#include "audio_y_volumen/voz_local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "audio_y_volumen/voz.h"
#include "fakes/fake_openai.h"
#include "integration/audio_y_volumen/alsa_virtual.h"
#include "integration/audio_y_volumen/voz_prueba.h"
#include "unit/audio_y_volumen/comun.h"

namespace kelo::audio_y_volumen {
namespace {

using test::CarpetaDeTrabajo;

const std::string kLineaVozLocal = "⚠️ Servicio de voz no disponible, KELO habla con la voz local: ";

// The loudest sample: speech is far from silence.
int pico(const std::string& pcm16) {
  int m = 0;
  for (size_t i = 0; i + 1 < pcm16.size(); i += 2) {
    int v = static_cast<int16_t>(static_cast<uint8_t>(pcm16[i]) | (static_cast<uint8_t>(pcm16[i + 1]) << 8));
    m = std::max(m, std::abs(v));
  }
  return m;
}

TEST(VozLocal, HablaEspanolYSuWavSeLeeIgual) {
  CarpetaDeTrabajo dir{"kelo-audio"};
  AudioPcm a = sintetizar_voz_local("Hola, soy Kelo. Tienes un recordatorio: llamar al fontanero.");
  EXPECT_EQ(a.canales, 1);
  EXPECT_GT(a.frecuencia, 8000);
  EXPECT_GT(a.frames(), static_cast<size_t>(a.frecuencia));  // more than a second of speech
  EXPECT_GT(*std::max_element(a.muestras.begin(), a.muestras.end()), 2000);

  test::escribir("local.wav", wav_de_pcm(a));
  AudioPcm b = cargar_wav("local.wav");
  EXPECT_EQ(b.frecuencia, a.frecuencia);
  EXPECT_EQ(b.canales, 1);
  EXPECT_TRUE(b.muestras == a.muestras);
}

TEST(VozLocal, QueFallosSonUnCorteDelServicio) {
  using openai::ErrorOpenAI;
  const std::vector<std::pair<long, bool>> casos = {{0, true},    {429, true},  {500, true},  {502, true}, {503, true},
                                                    {400, false}, {401, false}, {403, false}, {404, false}};
  for (const auto& [estado, corte] : casos) EXPECT_EQ(_falla_de_servicio(ErrorOpenAI("x", estado)), corte) << estado;
  EXPECT_FALSE(_falla_de_servicio(std::runtime_error("disco lleno")));
}

class VozSinServicio : public PruebaVoz {
 protected:
  void SetUp() override {
    PruebaVoz::SetUp();
    // Every outage test starts with the service believed to be up.
    hablar("Servicio en marcha.", *cliente);
    esperar_fin_audio();
    consola.limpiar();
  }
};

TEST_F(VozSinServicio, CadaCorteSeOyeConLaVozLocal) {
  const std::vector<std::pair<std::string, std::function<void()>>> cortes = {
      {"error del servidor", [&] { ai.push_error(fakes::kSpeech, fakes::FakeError::server_error()); }},
      {"límite de peticiones", [&] { ai.push_error(fakes::kSpeech, fakes::FakeError::rate_limit(1.0)); }},
      {"pasarela caída", [&] { ai.push_error(fakes::kSpeech, fakes::FakeError::bad_gateway_html()); }},
      // The answer starts (and starts playing), then the connection drops.
      {"respuesta cortada a medias", [&] { ai.set_speech_stream({.break_after = 44 + 2 * 4800}); }},
  };
  for (const auto& [nombre, cortar] : cortes) {
    SCOPED_TRACE(nombre);
    cortar();
    hablar("Son las cinco y media.", *cliente);
    ai.set_speech_stream({});
    ASSERT_TRUE(playback_object.load());
    esperar_fin_audio();
    // The local voice went through the same file and the same device.
    AudioPcm escrito = cargar_wav(AUDIO_SALIDA);
    EXPECT_EQ(escrito.frecuencia, sintetizar_voz_local("x").frecuencia);
    EXPECT_GT(pico(alsa.reproducido()), 2000);
    // The service answers again: its voice, and the next outage is told again.
    hablar("De vuelta.", *cliente);
    esperar_fin_audio();
    EXPECT_TRUE(test_audio::mismos_bytes(alsa.reproducido(), fakes::FakeOpenAI::wav_for("De vuelta.").substr(44)));
    EXPECT_EQ(consola.contar(kLineaVozLocal), 1u) << consola.todo();
    consola.limpiar();
  }
}

TEST_F(VozSinServicio, SinConexionUnaSolaLineaPorCorte) {
  // Nothing listens on port 9 of the loopback: every request fails to connect.
  auto caido = std::make_shared<openai::ClienteOpenAI>(ai.api_key(), "http://127.0.0.1:9/v1");
  hablar("Primer aviso.", *caido);
  esperar_fin_audio();
  auto hilo = hablar_async("Segundo aviso.", caido, std::make_shared<util::Evento>());
  hilo->unir();
  ASSERT_TRUE(playback_object.load());
  esperar_fin_audio();
  EXPECT_GT(pico(alsa.reproducido()), 2000);
  EXPECT_EQ(consola.contar(kLineaVozLocal), 1u) << consola.todo();
  EXPECT_EQ(consola.contar("❌ Error al generar audio"), 0u);
}

TEST_F(VozSinServicio, UnaClaveRechazadaNoEsUnCorte) {
  ai.push_error(fakes::kSpeech, fakes::FakeError::invalid_api_key());
  EXPECT_THROW(hablar("hola", *cliente), openai::ErrorOpenAI);
  EXPECT_FALSE(playback_object.load());
  ai.push_error(fakes::kSpeech, fakes::FakeError::bad_request("Invalid voice", "voice"));
  auto hilo = hablar_async("hola", cliente, nullptr);
  hilo->unir();
  EXPECT_FALSE(playback_object.load());
  EXPECT_EQ(consola.contar("❌ Error al generar audio: "), 1u);
  EXPECT_EQ(consola.contar(kLineaVozLocal), 0u);
}

}  // namespace
}  // namespace kelo::audio_y_volumen
