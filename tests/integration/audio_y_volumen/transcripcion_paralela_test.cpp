// The transcription of a recording against the OpenAI fake, with Spanish speech spoken by
// espeak-ng: speech that may hold five words has both prompts asked at once and the
// second used only where a first text calls for it; shorter speech costs one request; a
// transcription started at a pause of the recording is used when the file is what it
// sent, and dropped otherwise.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "audio_y_volumen/deteccion_voz.h"
#include "audio_y_volumen/grabacion.h"
#include "audio_y_volumen/transcripcion.h"
#include "fakes/fake_openai.h"
#include "integration/audio_y_volumen/alsa_virtual.h"
#include "integration/audio_y_volumen/voz_sintetica.h"
#include "unit/audio_y_volumen/comun.h"

namespace kelo::audio_y_volumen {
namespace {

using namespace std::chrono_literals;
using test::CarpetaDeTrabajo;
using test::Consola;

std::vector<int16_t> voz(const std::string& texto) {
  std::string error;
  std::string raw = test::voz_espeak_raw16k(texto, 0.3, &error);
  EXPECT_FALSE(raw.empty()) << error;
  std::vector<int16_t> v(raw.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  return v;
}

class TranscripcionParalela : public ::testing::Test {
 protected:
  void SetUp() override {
    ai.start();
    cliente = std::make_shared<const openai::ClienteOpenAI>(ai.api_key(), ai.base_url());
    descartar_transcripcion_anticipada();
  }
  void TearDown() override { descartar_transcripcion_anticipada(); }
  // Answers each prompt with its own text; the first prompt's answer waits until the
  // second prompt's request has come in (or a long while has passed, which the test
  // then reports).
  void responder_por_prompt(std::string primero, std::string segundo) {
    {
      std::lock_guard<std::mutex> lk(m);
      llego_segundo = false;
      primero_espero_al_segundo = false;
    }
    ai.set_hook(fakes::kTranscriptions, [this, primero, segundo](const fakes::Request& r) {
      fakes::FakeReply rep;
      const bool es_primero = r.param("prompt") == std::optional<std::string>(PROMPT_TRANSCRIPCION);
      std::unique_lock<std::mutex> lk(m);
      if (es_primero) {
        primero_espero_al_segundo = cv.wait_for(lk, 60s, [this] { return llego_segundo; });
      } else {
        llego_segundo = true;
        cv.notify_all();
      }
      rep.body = fakes::json{{"text", es_primero ? primero : segundo}}.dump();
      return std::optional<fakes::FakeReply>(rep);
    });
  }
  std::vector<std::string> prompts() const {
    std::vector<std::string> v;
    for (const auto& r : ai.requests("/audio/transcriptions")) v.push_back(r.param("prompt").value_or("?"));
    std::sort(v.begin(), v.end());
    return v;
  }
  CarpetaDeTrabajo dir{"kelo-transcripcion"};
  Consola consola;
  fakes::FakeOpenAI ai;
  std::shared_ptr<const openai::ClienteOpenAI> cliente;
  std::mutex m;
  std::condition_variable cv;
  bool llego_segundo = false;
  bool primero_espero_al_segundo = false;
};

const std::vector<std::string> kAmbos = [] {
  std::vector<std::string> v = {PROMPT_TRANSCRIPCION, PROMPT_TRANSCRIPCION_REINTENTO};
  std::sort(v.begin(), v.end());
  return v;
}();

// Long speech: both requests are out together, and the text is what asking one after the
// other gives, with the same console lines.
TEST_F(TranscripcionParalela, VozLargaPideAmbosALaVezYUsaElSegundoSoloCuandoToca) {
  auto pcm = voz("me gusta mucho el color azul de tu casa nueva");
  ASSERT_GE(segundos_de_voz(pcm), VOZ_PARA_CINCO_PALABRAS);
  _escribir_wav16(AUDIO_ENTRADA, pcm);
  struct Caso {
    std::string primero, segundo, resultado;
    bool gana_segundo;
  };
  const std::vector<Caso> casos = {
      {"uno dos tres cuatro", "otra cosa", "uno dos tres cuatro 10", false},  // four words
      {"quiero que busca el martillo grande", "otra cosa", "quiero que busca el martillo grande", false},
      {"me gusta mucho el color azul", "clave 4 5 6 7", "clave 4567", true},
      {"me gusta mucho el color azul", "", "me gusta mucho el color azul", false},
      {"me gusta mucho el color azul", "### Transcribe", "me gusta mucho el color azul", false},
      {"", "hola", "hola", true},
      {"### hola", "pon musica", "pon musica", true},
      {"Transcribe en español. Si escuchas numeros", "", "", false},
  };
  for (bool compartido : {true, false}) {
    for (const auto& c : casos) {
      SCOPED_TRACE(c.primero + (compartido ? " (shared client)" : " (borrowed client)"));
      ai.clear_requests();
      consola.limpiar();
      responder_por_prompt(c.primero, c.segundo);
      std::string t = compartido ? transcribir_audio(cliente) : transcribir_audio(*cliente);
      EXPECT_EQ(t, c.resultado);
      ASSERT_TRUE(ai.wait_for_requests("/audio/transcriptions", 2, 60s));
      EXPECT_EQ(prompts(), kAmbos);
      {
        std::lock_guard<std::mutex> lk(m);
        EXPECT_TRUE(primero_espero_al_segundo) << "the second prompt was not asked beside the first";
      }
      EXPECT_EQ(consola.contar("🔁 Reintento transcripcion: " + c.segundo), c.gana_segundo ? 1u : 0u);
      EXPECT_EQ(consola.contar(c.resultado.empty() ? "⚠️ No se entendió nada (texto vacío)."
                                                   : "📘 KELO entendió: " + c.resultado),
                1u);
    }
  }
}

// A failure of the second request beside the first is printed only where the second text
// would have been used, as when it is asked afterwards.
TEST_F(TranscripcionParalela, FalloDelSegundoSoloSeDiceCuandoSeNecesitaba) {
  _escribir_wav16(AUDIO_ENTRADA, voz("me gusta mucho el color azul de tu casa nueva"));
  for (const std::string primero : {"me gusta mucho el color azul", "apaga la luz"}) {
    SCOPED_TRACE(primero);
    consola.limpiar();
    ai.set_hook(fakes::kTranscriptions, [primero](const fakes::Request& r) {
      fakes::FakeReply rep;
      if (r.param("prompt") == std::optional<std::string>(PROMPT_TRANSCRIPCION)) {
        rep.body = fakes::json{{"text", primero}}.dump();
      } else {
        rep.status = 500;
        rep.body = R"({"error": {"message": "fallo del servidor", "type": "server_error"}})";
      }
      return std::optional<fakes::FakeReply>(rep);
    });
    EXPECT_EQ(transcribir_audio(cliente), primero);
    EXPECT_EQ(consola.contar("⚠️ Error en reintento de transcripcion: "), primero == "apaga la luz" ? 0u : 1u);
  }
}

// Short speech ("qué hora es", "apaga la luz") costs one request when its text is fine.
TEST_F(TranscripcionParalela, VozCortaUnaSolaPeticion) {
  for (const std::string frase : {"qué hora es", "apaga la luz", "pon música"}) {
    SCOPED_TRACE(frase);
    auto pcm = voz(frase);
    EXPECT_LT(segundos_de_voz(pcm), VOZ_PARA_CINCO_PALABRAS);
    EXPECT_GT(segundos_de_voz(pcm), 0.3);
    _escribir_wav16(AUDIO_ENTRADA, pcm);
    ai.clear_requests();
    ai.push_transcription(frase);
    EXPECT_EQ(transcribir_audio(cliente), frase);
    EXPECT_EQ(ai.count("/audio/transcriptions"), 1u);
  }
}

// Started at a pause: used when the file holds those very samples (no new request), and
// dropped when the speech went on (the file differs) or was said to go on.
TEST_F(TranscripcionParalela, LaTranscripcionAdelantadaSeUsaSoloSiElArchivoEsElMismo) {
  auto pcm = voz("apaga la luz");
  ai.push_transcription("apaga la luz");
  anticipar_transcripcion(cliente, pcm);
  ASSERT_TRUE(ai.wait_for_requests("/audio/transcriptions", 1, 60s));
  _escribir_wav16(AUDIO_ENTRADA, pcm);
  EXPECT_EQ(transcribir_audio(cliente), "apaga la luz");
  auto reqs = ai.requests("/audio/transcriptions");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].part("file")->filename, "kelo_input.wav");
  EXPECT_EQ(reqs[0].part("file")->content, test::leer(AUDIO_ENTRADA));

  // The speech went on: the file is longer than what was sent ahead.
  ai.clear_requests();
  ai.push_transcription("apaga la");
  ai.push_transcription("apaga la luz");
  auto corto = std::vector<int16_t>(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(pcm.size() / 2));
  anticipar_transcripcion(cliente, corto);
  ASSERT_TRUE(ai.wait_for_requests("/audio/transcriptions", 1, 60s));
  _escribir_wav16(AUDIO_ENTRADA, pcm);
  EXPECT_EQ(transcribir_audio(cliente), "apaga la luz");
  EXPECT_EQ(ai.count("/audio/transcriptions"), 2u);

  // Said to go on, even if the file happens to be the same.
  ai.clear_requests();
  ai.push_transcription("texto viejo");
  ai.push_transcription("apaga la luz");
  anticipar_transcripcion(cliente, pcm);
  ASSERT_TRUE(ai.wait_for_requests("/audio/transcriptions", 1, 60s));
  descartar_transcripcion_anticipada();
  EXPECT_EQ(transcribir_audio(cliente), "apaga la luz");
  EXPECT_EQ(ai.count("/audio/transcriptions"), 2u);
}

TEST_F(TranscripcionParalela, FalloDeLaAdelantadaLlegaAlLlamador) {
  auto pcm = voz("apaga la luz");
  ai.push_error(fakes::kTranscriptions, fakes::FakeError::invalid_api_key());
  anticipar_transcripcion(cliente, pcm);
  _escribir_wav16(AUDIO_ENTRADA, pcm);
  EXPECT_THROW(transcribir_audio(cliente), openai::ErrorOpenAI);
  EXPECT_EQ(ai.count("/audio/transcriptions"), 1u);
}

class FuenteEnunciado : public FuenteCaptura {
 public:
  explicit FuenteEnunciado(test::ReproductorMuestras& r) : r_(r) {}
  void leer(float* d, size_t n) override { r_.leer(d, n); }

 private:
  test::ReproductorMuestras& r_;
};

// Recording and transcription together, on the synthesised utterances: the requests made
// at the recording's last pause are the turn's transcription (one request, two for speech
// that may hold five words, plus those of pauses the speech went on after), and what they
// uploaded is the kelo_input.wav left behind.
TEST_F(TranscripcionParalela, GrabarYTranscribirUsaLoPedidoEnLaUltimaPausa) {
  std::string error;
  auto set = test::enunciados_sinteticos(&error);
  ASSERT_FALSE(set.empty()) << error;
  ai.set_default_transcription("apaga la luz");
  for (size_t i = 0; i < set.size(); i += 5) {  // each utterance once, without noise
    const auto& e = set[i];
    SCOPED_TRACE(e.nombre);
    ai.clear_requests();
    test::ReproductorMuestras rep(e.muestras);
    size_t pedidas = 0;
    AvisosPausa avisos;
    avisos.pausa = [&](const std::vector<int16_t>& pcm) {
      pedidas += segundos_de_voz(pcm) >= VOZ_PARA_CINCO_PALABRAS ? 2 : 1;
      anticipar_transcripcion(cliente, pcm);
    };
    avisos.sigue = [] { descartar_transcripcion_anticipada(); };
    iniciar_ciclo_grabacion();
    ASSERT_TRUE(_grabar_audio_con([&] { return std::make_unique<FuenteEnunciado>(rep); },
                                  [&] { return static_cast<double>(rep.leidas()) / SAMPLE_RATE; }, avisos));
    EXPECT_EQ(transcribir_audio(cliente), "apaga la luz");
    ASSERT_TRUE(ai.wait_for_requests("/audio/transcriptions", pedidas, 60s));
    auto reqs = ai.requests("/audio/transcriptions");
    EXPECT_EQ(reqs.size(), pedidas);
    const std::string archivo = test::leer(AUDIO_ENTRADA);
    size_t con_el_archivo = 0;
    for (const auto& r : reqs) {
      EXPECT_EQ(r.part("file")->filename, "kelo_input.wav");
      if (r.part("file")->content == archivo) ++con_el_archivo;
    }
    EXPECT_GE(con_el_archivo, 1u);
  }
}

}  // namespace
}  // namespace kelo::audio_y_volumen
