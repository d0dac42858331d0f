// A local announcement with the real voice subsystem: the chime and the calls are played
// on a virtual sound card, the answer is recorded from a virtual microphone that speaks
// a Spanish sentence (espeak-ng), and transcribed by the OpenAI fake. The button press is
// handed over as the main loop does it, through aviso_local_trigger_event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app/instalar/audio_y_volumen.h"
#include "integration/audio_y_volumen/alsa_virtual.h"
#include "kelo/button/instalar.h"
#include "kelo/core/estado.h"
#include "kelo/telegram/aviso_local.h"
#include "support/proceso_kelo.h"
#include "unit/telegram/servicios.h"

namespace kelo::telegram {
namespace {

using namespace std::chrono_literals;

class AvisoConSonido : public test_tg::ConServicios {
 protected:
  std::string path_anterior = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  std::optional<test::AlsaVirtual> alsa;

  void SetUp() override {
    // The environment is set before any thread starts: the services and the audio
    // library's start-up read it while they run.
    // Other players and the volume are driven through stand-ins, never the real system.
    ::setenv("PATH", (test::ruta_fakebin().string() + ":" + path_anterior).c_str(), 1);
    ::setenv("KELO_RESOURCE_DIR", KELO_BINARY_DIR, 1);
    std::string error;
    std::string voz = test::voz_espeak_raw16k("vale, ya bajo", 6.0, &error);
    ASSERT_FALSE(voz.empty()) << error;
    alsa.emplace(base.ruta() / "alsa", voz, /*tiempo_real=*/true);
    alsa->activar();
    ConServicios::SetUp();
    audio_y_volumen::instalar();
    button::instalar();
  }
  void TearDown() override {
    ::setenv("PATH", path_anterior.c_str(), 1);
    ::unsetenv("KELO_RESOURCE_DIR");
    ConServicios::TearDown();
  }
};

TEST_F(AvisoConSonido, TimbreLlamadaGrabacionYConfirmacionAlChat) {
  ai.push_transcription("Sí, dime.");
  ai.push_transcription("Vale, ya bajo.");

  std::atomic<bool> fin{false};
  std::atomic<int> pulsaciones{0};
  std::thread boton([&] {
    while (!fin) {
      if (core::aviso_local_waiting_event.is_set()) {
        std::this_thread::sleep_for(200ms);
        ++pulsaciones;
        core::aviso_local_trigger_event.set();
        while (core::aviso_local_waiting_event.is_set() && !fin) std::this_thread::sleep_for(10ms);
      }
      std::this_thread::sleep_for(10ms);
    }
  });

  EXPECT_EQ(manejar_aviso_local_telegram("dile a Ana que baje a comer", std::string("42")),
            "Ok. Avisando a Ana. Esperaré hasta 5 minutos.");
  auto limite = std::chrono::steady_clock::now() + 90s;
  while (aviso_local_en_curso() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(50ms);
  fin = true;
  boton.join();
  ASSERT_FALSE(aviso_local_en_curso()) << consola.todo();

  EXPECT_EQ(textos_enviados("42"), (std::vector<std::string>{"Confirmado: Ana dijo: \"Vale, ya bajo.\""}))
      << consola.todo();
  EXPECT_EQ(pulsaciones, 2);
  // the call and the message were spoken with the speech service
  std::vector<std::string> dicho;
  for (const auto& r : ai.requests("/audio/speech")) dicho.push_back(r.json_body->at("input"));
  EXPECT_EQ(dicho, (std::vector<std::string>{"Ana, Ana.", "Dijo Ramiro que baje a comer. ¿Me confirmas?"}));
  // both answers were recorded from the microphone and sent as 16 kHz mono WAV
  auto trans = ai.requests("/audio/transcriptions");
  ASSERT_GE(trans.size(), 2u);
  EXPECT_EQ(test_tg::formato_wav(trans[0].part("file")->content), (std::pair<uint32_t, uint16_t>{16000, 1}));
  // the chime (about 1.3 s) and both speeches reached the sound card
  double segundos = static_cast<double>(alsa->bytes_reproducidos()) / 48000.0;
  double voz_s = fakes::FakeOpenAI::speech_seconds("Ana, Ana.") +
                 fakes::FakeOpenAI::speech_seconds("Dijo Ramiro que baje a comer. ¿Me confirmas?");
  EXPECT_GT(segundos, voz_s + 1.0) << "played " << segundos << " s";
  EXPECT_EQ(consola.contar("⚠️ Error reproduciendo timbre"), 0u) << consola.todo();

  EXPECT_TRUE(core::aviso_local_lock.try_lock());
  core::aviso_local_lock.unlock();
  EXPECT_TRUE(core::mic_session_lock.try_lock());
  core::mic_session_lock.unlock();
}

}  // namespace
}  // namespace kelo::telegram
