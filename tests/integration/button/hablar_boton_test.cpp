// hablar_con_boton with and without a board, on a real-time virtual output. The board is
// a scripted port (the far side of the serial line).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "audio_y_volumen/voz.h"
#include "fakes/fake_openai.h"
#include "integration/audio_y_volumen/alsa_virtual.h"
#include "kelo/button/hablar.h"
#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/estado.h"
#include "support/estado_global.h"
#include "unit/audio_y_volumen/comun.h"

namespace kelo::button {
namespace {

namespace av = audio_y_volumen;
using test::CarpetaDeTrabajo;
using test::Consola;

// The board's side of the line: lines to deliver, and what the program wrote.
class PlacaFalsa : public serial_utils::PuertoSerie {
 public:
  // The CRLF ending is added here, so a test passes the bare text of the line. Queuing and
  // notifying under the mutex means that a reader already blocked in leer_linea_cruda wakes at
  // once instead of at its timeout.
  void pulsar(const std::string& linea) {
    std::lock_guard<std::mutex> lk(m_);
    entrada_.push_back(linea + "\r\n");
    cv_.notify_all();
  }
  std::string escrito() const {
    std::lock_guard<std::mutex> lk(m_);
    return escrito_;
  }
  void escribir(const std::string& bytes) override {
    std::lock_guard<std::mutex> lk(m_);
    escrito_ += bytes;
  }
  // Waits up to timeout_s for a line and hands them out in the order they were queued. The wait
  // releases the mutex, so pulsar can get in meanwhile, and a line queued beforehand is returned
  // without waiting. An empty string means that the time ran out.
  std::string leer_linea_cruda(double timeout_s) override {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, std::chrono::duration<double>(timeout_s), [&] { return !entrada_.empty(); });
    if (entrada_.empty()) return "";
    std::string l = entrada_.front();
    entrada_.pop_front();
    return l;
  }
  // Drops the lines not yet read, so a press queued before this call never reaches the reader. The
  // tests press only once the speech is seen to be under way.
  void reset_input_buffer() override {
    std::lock_guard<std::mutex> lk(m_);
    entrada_.clear();
  }
  void reset_output_buffer() override {}
  void cerrar() override {}
  std::string nombre() const override { return "placa-falsa"; }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> entrada_;
  std::string escrito_;
};

// The raw samples of the fake's voice for a text: the 44 bytes of WAV header are cut off, which
// makes sizes and contents comparable with what the virtual output played.
std::string pcm_de(const std::string& texto) { return fakes::FakeOpenAI::wav_for(texto).substr(44); }

constexpr size_t kBytesBeep = 3840;  // 80 ms at 24 kHz, 16-bit

class HablarConBoton : public ::testing::Test {
 protected:
  // The statuses the speech publishes.
  struct EstadosPublicados : core::Mqtt {
    HablarConBoton& t;
    explicit EstadosPublicados(HablarConBoton& prueba) : t(prueba) {}
    // Keeps the status payloads in order and ignores the other topics. The lock is needed because
    // hablar_con_boton may run on the thread made by en_hilo while the test reads through
    // estados().
    void mqtt_publicar(const std::string& suf, const std::string& payload, bool) override {
      std::lock_guard<std::mutex> lk(t.m_);
      if (suf == "status") t.estados_.push_back(payload);
    }
  };

  // alsa is built from the path of dir, so dir has to stay declared before it: members are
  // initialised in declaration order.
  HablarConBoton() : alsa(dir.ruta() / "alsa", std::string(), true) {}
  void SetUp() override {
    alsa.activar();
    ai.start();
    cliente = std::make_shared<openai::ClienteOpenAI>(ai.api_key(), ai.base_url());
    // The playback handle is global. Emptying it keeps a playback of an earlier test from being
    // taken for this one's.
    av::playback_object.store(nullptr);
    core::instalar_mqtt(std::make_shared<EstadosPublicados>(*this));
    placa = std::make_shared<PlacaFalsa>();
  }
  void TearDown() override {
    if (auto h = av::playback_object.load()) h->detener();
  }
  std::vector<std::string> estados() {
    std::lock_guard<std::mutex> lk(m_);
    return estados_;
  }
  // Runs hablar_con_boton on its own thread.
  std::thread en_hilo(const std::string& texto, serial_utils::SerialPtr ser) {
    // The text and the port are captured by value because the thread outlives the arguments. The
    // fixture is captured by pointer, so each test must join the thread before it ends.
    return std::thread([this, texto, ser] { hablar_con_boton(texto, cliente, ser); });
  }
  bool esperar(const std::function<bool()>& cond, double s = 10) {
    auto limite = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
    while (std::chrono::steady_clock::now() < limite) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, for a condition that came true during the final 10 ms
    // sleep.
    return cond();
  }

  test::EstadoGlobalGuardado estado_;  // the MQTT double goes with the test
  CarpetaDeTrabajo dir{"kelo-audio"};
  test::AlsaVirtual alsa;
  Consola consola;
  fakes::FakeOpenAI ai;
  std::shared_ptr<openai::ClienteOpenAI> cliente;
  std::shared_ptr<PlacaFalsa> placa;
  std::mutex m_;
  std::vector<std::string> estados_;
};

const std::vector<std::string> kHablandoInactivo = {R"({"state": "hablando", "detail": ""})",
                                                    R"({"state": "inactivo", "detail": ""})"};

TEST_F(HablarConBoton, SinPlacaHablaYVuelveAlTerminar) {
  const std::string texto = "Son las diez y cuarto de la mañana.";
  const size_t total = pcm_de(texto).size();
  hablar_con_boton(texto, cliente, nullptr);
  EXPECT_FALSE(av::audio_reproduciendo());
  EXPECT_FALSE(av::playback_object.load());
  // Up to 16384 bytes may be missing at the end, about a third of a second at 48000 bytes per
  // second. The margin is added on the left because subtracting it from an unsigned total could
  // wrap around.
  EXPECT_GE(alsa.bytes_reproducidos() + 16384, total);
  EXPECT_EQ(estados(), kHablandoInactivo);
  EXPECT_FALSE(core::tts_cancel_event());
}

TEST_F(HablarConBoton, SinPlacaElFalloLlegaAlLlamadorYQuedaInactivo) {
  ai.push_error(fakes::kSpeech, fakes::FakeError::invalid_api_key());
  EXPECT_THROW(hablar_con_boton("hola", cliente, nullptr), openai::ErrorOpenAI);
  EXPECT_EQ(estados(), kHablandoInactivo);
}

TEST_F(HablarConBoton, PulsarMientrasSeGeneraCancelaSinSonarNiStop) {
  util::Evento en_curso, soltar;
  // Holds the speech request open: en_curso tells the test that generation has begun, and soltar
  // keeps the reply back for up to 10 s so that the press falls inside it.
  ai.set_hook(fakes::kSpeech, [&](const fakes::Request&) -> std::optional<fakes::FakeReply> {
    en_curso.set();
    soltar.wait_s(10);
    return std::nullopt;
  });
  auto t = en_hilo("Una respuesta que no se llegará a oír.", placa);
  ASSERT_TRUE(en_curso.wait_s(10));
  EXPECT_TRUE(core::tts_cancel_event());
  placa->pulsar("BTN_N");
  // The cancellation must be seen before soltar lets the reply go; otherwise the audio could
  // arrive first and start to sound.
  ASSERT_TRUE(esperar([&] { return consola.contar("🛑 KELO canceló la respuesta en preparación.") == 1; }));
  soltar.set();
  t.join();
  EXPECT_EQ(consola.contar("📨 [monitor voz] Recibido: BTN_N"), 1u);
  EXPECT_EQ(placa->escrito(), "");  // no "STOP"
  EXPECT_FALSE(av::playback_object.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(alsa.bytes_reproducidos(), kBytesBeep);  // the beep only
  EXPECT_EQ(consola.contar("🔊"), 0u);
  EXPECT_EQ(estados(), kHablandoInactivo);
  EXPECT_FALSE(core::tts_cancel_event());
}

TEST_F(HablarConBoton, CualquierLineaMientrasHablaLaCalla) {
  const std::string texto = "Esta respuesta es larga y el usuario la va a cortar con el botón.";
  // The service holds the second half of the answer back until the voice was stopped: the
  // answer cannot end by itself before the press, however slowly the press is handled.
  const size_t mitad = pcm_de(texto).size() / 2;
  // The 44 header bytes count towards the held position, so exactly half of the samples gets
  // through.
  ai.set_speech_stream({.hold_after = 44 + mitad});
  auto t = en_hilo(texto, placa);
  ASSERT_TRUE(esperar([] { return av::audio_reproduciendo(); }));
  // 12000 bytes are a quarter of a second of voice, so the press cuts something that was really
  // being heard.
  ASSERT_TRUE(alsa.esperar_bytes(12000, 10));
  placa->pulsar("ruido");
  t.join();
  ai.release_speech();
  EXPECT_FALSE(av::audio_reproduciendo());
  EXPECT_EQ(placa->escrito(), "STOP\n");
  EXPECT_EQ(consola.contar("🛑 Voz de KELO detenida por botón."), 1u);
  EXPECT_EQ(consola.contar("🛑 KELO se calló. Vuelve a presionar el botón para hacer una nueva pregunta."), 1u);
  // Nothing of the held half (beyond the piece that crosses into it) was fetched or played.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The bound is the first half, plus 4800 bytes (0.1 s) for the piece that crosses into the
  // second, plus one beep.
  EXPECT_LE(alsa.bytes_reproducidos(), mitad + 4800 + kBytesBeep);
  EXPECT_EQ(estados(), kHablandoInactivo);
}

TEST_F(HablarConBoton, ConUnAvisoLocalEsperandoLaPulsacionEsSuyaYLaVozSigue) {
  const std::string texto = "Mientras tanto sigo hablando hasta el final.";
  // With this event set, a press answers the waiting local notice: the trigger event fires, the
  // voice plays on and no STOP is written to the board.
  core::aviso_local_waiting_event.set();
  auto t = en_hilo(texto, placa);
  ASSERT_TRUE(esperar([] { return av::audio_reproduciendo(); }));
  placa->pulsar("BTN_D");
  ASSERT_TRUE(core::aviso_local_trigger_event.wait_s(5));
  EXPECT_TRUE(av::audio_reproduciendo());
  t.join();
  EXPECT_EQ(placa->escrito(), "");
  EXPECT_GE(alsa.bytes_reproducidos() + kBytesBeep + 16384, pcm_de(texto).size());
  EXPECT_EQ(consola.contar("🛑"), 0u);
}

TEST_F(HablarConBoton, DosRespuestasSeguidasEsperanCadaUnaLaSuya) {
  const std::string a = "Primera respuesta.";
  const std::string b = "Segunda respuesta, algo más larga que la primera.";
  // A finished playback left held by someone else must not end the wait early.
  av::hablar("Algo anterior.", *cliente);
  av::playback_object.load()->esperar();
  // The earlier playback has ended but its handle is still stored, which is the situation the next
  // calls have to cope with.
  ASSERT_TRUE(av::playback_object.load());
  hablar_con_boton(a, cliente, placa);
  EXPECT_FALSE(av::audio_reproduciendo());
  hablar_con_boton(b, cliente, placa);
  EXPECT_FALSE(av::audio_reproduciendo());
  EXPECT_FALSE(av::playback_object.load());
  ASSERT_TRUE(alsa.esperar_bytes(pcm_de("Algo anterior.").size() + pcm_de(a).size() + pcm_de(b).size(), 5));
  std::string oido = alsa.reproducido();
  // The three voices must come out whole and in order, so neither call may return early and let
  // the next one cut or overlap it.
  EXPECT_TRUE(test_audio::mismos_bytes(oido, pcm_de("Algo anterior.") + pcm_de(a) + pcm_de(b)));
  EXPECT_EQ(placa->escrito(), "");
}

TEST_F(HablarConBoton, LaEsperaTerminaSiLaGeneracionFalla) {
  ai.push_error(fakes::kSpeech, fakes::FakeError::invalid_api_key());
  hablar_con_boton("hola", cliente, placa);  // not thrown with a board: printed
  EXPECT_EQ(consola.contar("❌ Error al generar audio: "), 1u);
  EXPECT_EQ(estados(), kHablandoInactivo);
}

}  // namespace
}  // namespace kelo::button
