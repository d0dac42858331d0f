// Speech output through PortAudio and ALSA, with the OpenAI fake's text-to-speech (a
// streamed WAV with placeholder sizes) and virtual output devices.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "audio_y_volumen/voz.h"
#include "fakes/fake_openai.h"
#include "integration/audio_y_volumen/alsa_virtual.h"
#include "integration/audio_y_volumen/voz_prueba.h"
#include "unit/audio_y_volumen/comun.h"

namespace kelo::audio_y_volumen {
namespace {

// The PCM bytes of the fake's speech for `texto` (what the device must receive).
std::string pcm_de(const std::string& texto_enviado) { return fakes::FakeOpenAI::wav_for(texto_enviado).substr(44); }

using Voz = PruebaVoz;

class VozEnTiempoReal : public Voz {
 protected:
  VozEnTiempoReal() : PruebaVoz(true) {}
};

TEST_F(Voz, HablarEscribeElWavTalCualYLoReproduce) {
  const std::string texto = "Tu clave: 0456";
  const std::string enviado = "Tu clave numero cero, cuatro, cinco, seis";
  hablar(texto, *cliente);
  auto h = playback_object.load();
  ASSERT_TRUE(h);
  esperar_fin_audio();
  EXPECT_FALSE(playback_object.load());
  EXPECT_FALSE(h->reproduciendo());

  auto reqs = ai.requests("/audio/speech");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(ai.rejected().empty());
  EXPECT_EQ(reqs[0].param("input"), std::optional<std::string>(enviado));
  EXPECT_EQ(reqs[0].param("model"), std::optional<std::string>("gpt-4o-mini-tts"));
  EXPECT_EQ(reqs[0].param("voice"), std::optional<std::string>("alloy"));
  EXPECT_EQ(reqs[0].param("response_format"), std::optional<std::string>("wav"));
  // Written byte for byte, placeholder sizes included.
  EXPECT_TRUE(test_audio::mismos_bytes(test::leer(AUDIO_SALIDA), fakes::FakeOpenAI::wav_for(enviado)));
  // The device received exactly the samples present in the file.
  EXPECT_TRUE(test_audio::mismos_bytes(alsa.reproducido(), pcm_de(enviado)));
  auto lineas = consola.lineas();
  EXPECT_EQ(lineas, (std::vector<std::string>{"🎧 KELO generando su voz (PC)...",
                                              "🔊 Reproduciendo respuesta de KELO en la computadora..."}));
}

TEST_F(Voz, CargarWavConTamanosDeRelleno) {
  test::escribir("streamed.wav", fakes::FakeOpenAI::wav_for("hola"));
  AudioPcm a = cargar_wav("streamed.wav");
  EXPECT_EQ(a.frecuencia, 24000);
  EXPECT_EQ(a.canales, 1);
  EXPECT_EQ(a.muestras.size() * 2, pcm_de("hola").size());
  EXPECT_THROW(cargar_wav("no_existe.wav"), std::runtime_error);
}

TEST_F(Voz, HablarPropagaLosFallosSinEscribirNada) {
  // A refused key is not an outage: no local voice stands in (voz_local_test.cpp).
  ai.push_error(fakes::kSpeech, fakes::FakeError::invalid_api_key());
  EXPECT_THROW(hablar("hola", *cliente), openai::ErrorOpenAI);
  EXPECT_FALSE(std::filesystem::exists(AUDIO_SALIDA));
  EXPECT_FALSE(playback_object.load());
  EXPECT_EQ(alsa.bytes_reproducidos(), 0u);
}

TEST_F(Voz, AsyncCanceladoAntesNoPideNiSuena) {
  auto cancel = std::make_shared<util::Evento>();
  cancel->set();
  auto hilo = hablar_async("hola", cliente, cancel);
  hilo->unir();
  EXPECT_FALSE(hilo->vivo());
  EXPECT_EQ(ai.count("/audio/speech"), 0u);
  EXPECT_FALSE(std::filesystem::exists(AUDIO_SALIDA));
  EXPECT_FALSE(playback_object.load());
  EXPECT_EQ(alsa.bytes_reproducidos(), 0u);
  EXPECT_TRUE(consola.lineas().empty());
}

TEST_F(Voz, AsyncCanceladoDuranteLaGeneracionNoEscribeNiSuena) {
  test::escribir(AUDIO_SALIDA, "voz anterior");
  auto cancel = std::make_shared<util::Evento>();
  util::Evento en_curso, soltar;
  ai.set_hook(fakes::kSpeech, [&](const fakes::Request&) -> std::optional<fakes::FakeReply> {
    en_curso.set();
    soltar.wait_s(10);
    return std::nullopt;  // the normal answer, after the cancel
  });
  auto hilo = hablar_async("hola", cliente, cancel);
  ASSERT_TRUE(en_curso.wait_s(10));
  cancel->set();
  soltar.set();
  hilo->unir();
  EXPECT_EQ(ai.count("/audio/speech"), 1u);
  EXPECT_EQ(test::leer(AUDIO_SALIDA), "voz anterior");
  EXPECT_FALSE(playback_object.load());
  EXPECT_EQ(alsa.bytes_reproducidos(), 0u);
  EXPECT_EQ(consola.contar("🔊"), 0u);
}

TEST_F(Voz, AsyncFalloDelServicioSeInformaYNoSuena) {
  ai.push_error(fakes::kSpeech, fakes::FakeError::invalid_api_key());
  auto hilo = hablar_async("hola", cliente, nullptr);
  hilo->unir();
  EXPECT_EQ(consola.contar("❌ Error al generar audio: "), 1u);
  EXPECT_FALSE(playback_object.load());
  EXPECT_EQ(alsa.bytes_reproducidos(), 0u);
}

TEST_F(Voz, AsyncSinCancelacionSuena) {
  auto hilo = hablar_async("hola otra vez", cliente, std::make_shared<util::Evento>());
  hilo->unir();
  auto h = playback_object.load();
  ASSERT_TRUE(h);
  esperar_fin_audio();
  EXPECT_TRUE(h->primer_frame_entregado().has_value());
  EXPECT_TRUE(test_audio::mismos_bytes(alsa.reproducido(), pcm_de("hola otra vez")));
}

TEST_F(Voz, DetenerUnaVozTerminadaSoloLimpia) {
  EXPECT_FALSE(detener_audio_si_hablando());  // nothing held
  hablar("hola", *cliente);
  auto h = playback_object.load();
  ASSERT_TRUE(h);
  h->esperar();  // finished, still held
  consola.limpiar();
  EXPECT_FALSE(detener_audio_si_hablando());
  EXPECT_FALSE(playback_object.load());
  EXPECT_TRUE(consola.lineas().empty());
}

TEST_F(Voz, EsperarSinVozVuelveEnseguida) {
  esperar_fin_audio();
  EXPECT_FALSE(audio_reproduciendo());
}

TEST_F(VozEnTiempoReal, DetenerCortaLaVoz) {
  const std::string texto = "Esta es una respuesta bastante larga para poder cortarla a tiempo.";
  const size_t total = pcm_de(texto).size();
  hablar(texto, *cliente);
  ASSERT_TRUE(alsa.esperar_bytes(24000, 10));  // half a second heard
  EXPECT_TRUE(audio_reproduciendo());
  auto h = playback_object.load();
  EXPECT_TRUE(detener_audio_si_hablando());
  EXPECT_FALSE(h->reproduciendo());
  EXPECT_FALSE(playback_object.load());
  EXPECT_EQ(consola.contar("🛑 Voz de KELO detenida por botón."), 1u);

  EXPECT_LT(alsa.bytes_reproducidos(), total / 2);
  // A stop of a stopped playback is harmless.
  h->detener();
  EXPECT_FALSE(detener_audio_si_hablando());
}

TEST_F(VozEnTiempoReal, UnaVozNuevaCallaALaAnterior) {
  const std::string a = "Primera respuesta, que es larga y todavía estaría sonando.";
  const std::string b = "Segunda respuesta.";
  hablar(a, *cliente);
  auto ha = playback_object.load();
  ASSERT_TRUE(alsa.esperar_bytes(24000, 10));
  hablar(b, *cliente);
  EXPECT_FALSE(ha->reproduciendo());  // silent before the new voice started
  auto hb = playback_object.load();
  EXPECT_NE(ha, hb);
  esperar_fin_audio();
  const std::string pa = pcm_de(a), pb = pcm_de(b);
  ASSERT_TRUE(alsa.esperar_bytes(pb.size() + 24000, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string oido = alsa.reproducido();
  ASSERT_GT(oido.size(), pb.size());
  // What was heard is the start of the first voice and then the whole second one, never
  // the two mixed.
  size_t k = oido.size() - pb.size();
  EXPECT_LT(k, pa.size());
  EXPECT_TRUE(oido.compare(0, k, pa, 0, k) == 0);
  EXPECT_TRUE(oido.compare(k, pb.size(), pb) == 0);
}

TEST_F(VozEnTiempoReal, EsperarFinAudioBloqueaHastaElFinal) {
  const std::string texto = "Una respuesta de un par de segundos.";
  const size_t total = pcm_de(texto).size();
  hablar(texto, *cliente);
  EXPECT_TRUE(audio_reproduciendo());
  esperar_fin_audio();
  EXPECT_FALSE(audio_reproduciendo());
  EXPECT_FALSE(playback_object.load());
  // Everything was handed to the device: at most the FIFO's few kilobytes are still on
  // their way to the listener.
  EXPECT_GE(alsa.bytes_reproducidos() + 16384, total);
  EXPECT_TRUE(alsa.esperar_bytes(total, 5));
}

// The answer plays from its first bytes: the device is sounding while the service still
// holds the rest. Once all has arrived, kelo_output.wav is the whole answer, byte for byte.
TEST_F(VozEnTiempoReal, LaVozSuenaAntesDeLlegarEntera) {
  const std::string texto = "Una respuesta que llega poco a poco.";
  test::escribir(AUDIO_SALIDA, "voz anterior");
  // A second of the answer, then the service holds the rest.
  const size_t primero = 44 + 10 * 4800;
  ai.set_speech_stream({.hold_after = primero});
  auto hilo = hablar_async(texto, cliente, std::make_shared<util::Evento>());
  ASSERT_TRUE(alsa.esperar_bytes(4096, 30));
  EXPECT_EQ(ai.speech_bytes_sent(), primero);
  EXPECT_EQ(test::leer(AUDIO_SALIDA), "voz anterior");
  EXPECT_TRUE(audio_reproduciendo());
  ai.release_speech();
  hilo->unir();
  esperar_fin_audio();
  EXPECT_TRUE(test_audio::mismos_bytes(test::leer(AUDIO_SALIDA), fakes::FakeOpenAI::wav_for(texto)));
  EXPECT_FALSE(std::filesystem::exists(std::string(AUDIO_SALIDA) + ".tmp"));
  AudioPcm escrito = cargar_wav(AUDIO_SALIDA);
  EXPECT_EQ(escrito.muestras.size() * 2, pcm_de(texto).size());
  EXPECT_TRUE(alsa.esperar_bytes(pcm_de(texto).size(), 10));
  EXPECT_EQ(consola.lineas(), (std::vector<std::string>{"🎧 KELO generando su voz (PC)...",
                                                        "🔊 Reproduciendo respuesta de KELO en la computadora..."}));
}

// A cancel in the middle of the stream (the button, a hotkey) stops the sound and the
// transfer; the half-received answer does not replace kelo_output.wav.
TEST_F(VozEnTiempoReal, CancelarDuranteElFlujoParaSonidoYDescarga) {
  struct Caso {
    const char* nombre;
    bool con_senal;  // the cancel signal (with a board), else the voice stopped (a hotkey)
  };
  for (const Caso& c : {Caso{"cancel signal", true}, Caso{"voice stopped", false}}) {
    SCOPED_TRACE(c.nombre);
    test::escribir(AUDIO_SALIDA, "voz anterior");
    const size_t primero = 44 + 10 * 4800;
    ai.set_speech_stream({.seconds = 20, .hold_after = primero});
    const size_t antes = ai.speech_bytes_sent();
    consola.limpiar();
    auto cancel = std::make_shared<util::Evento>();
    auto hilo = hablar_async("Una respuesta de veinte segundos.", cliente, cancel);
    // The previous case's last bytes may still be on their way to the device: this voice is
    // the one sounding once its playback line is out, its handle is published (right after
    // the line) and the device receives more.
    ASSERT_TRUE(consola.esperar_linea("🔊 Reproduciendo respuesta de KELO", std::chrono::seconds(30)));
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!audio_reproduciendo() && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(audio_reproduciendo());
    ASSERT_TRUE(alsa.esperar_bytes(alsa.bytes_reproducidos() + 4096, 30));
    if (c.con_senal) {
      cancel->set();
    } else {
      EXPECT_TRUE(detener_audio_si_hablando());
    }
    // The speech ends while the service still holds the rest: the transfer was given up.
    auto fin = std::async(std::launch::async, [&hilo] { hilo->unir(); });
    const bool terminado = fin.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_EQ(ai.speech_bytes_sent() - antes, primero);
    ai.release_speech();
    ASSERT_TRUE(terminado);
    EXPECT_FALSE(audio_reproduciendo());
    EXPECT_EQ(test::leer(AUDIO_SALIDA), "voz anterior");
    EXPECT_FALSE(std::filesystem::exists(std::string(AUDIO_SALIDA) + ".tmp"));
    EXPECT_EQ(consola.contar("❌"), 0u) << consola.todo();
  }
}

}  // namespace
}  // namespace kelo::audio_y_volumen
