// transcribir_audio against the OpenAI fake: what is sent, when the second prompt is
// tried, and what comes back.
#include "audio_y_volumen/transcripcion.h"

#include <gtest/gtest.h>

#include "audio_y_volumen/grabacion.h"
#include "fakes/audio.h"
#include "fakes/fake_openai.h"
#include "unit/audio_y_volumen/comun.h"

namespace kelo::audio_y_volumen {
namespace {

using test::CarpetaDeTrabajo;
using test::Consola;

// Each test gets its own fake service, a one second WAV written to AUDIO_ENTRADA and a client
// pointed at the fake. transcribir_audio receives only the client, so the recording reaches it
// through that file.
class Transcripcion : public ::testing::Test {
 protected:
  void SetUp() override {
    ai.start();
    // The bytes stay in the fixture so that a test can compare the uploaded part with what was
    // written to disk.
    wav = fakes::wav_16k(1.0);
    test::escribir(AUDIO_ENTRADA, wav);
    cliente = std::make_unique<openai::ClienteOpenAI>(ai.api_key(), ai.base_url());
  }
  // Lists the prompt of each transcription request in order, which shows both how many attempts
  // were made and which prompt each one used. A request without the field gives "?", so it fails
  // the comparison instead of going unnoticed.
  std::vector<std::string> prompts() const {
    std::vector<std::string> v;
    for (const auto& r : ai.requests("/audio/transcriptions")) v.push_back(r.param("prompt").value_or("?"));
    return v;
  }
  CarpetaDeTrabajo dir{"kelo-audio"};
  Consola consola;
  fakes::FakeOpenAI ai;
  std::string wav;
  std::unique_ptr<openai::ClienteOpenAI> cliente;
};

TEST_F(Transcripcion, EnviaElArchivoConLosCamposDelServicio) {
  ai.push_transcription("  apaga la luz  ");
  EXPECT_EQ(transcribir_audio(*cliente), "apaga la luz");
  auto reqs = ai.requests("/audio/transcriptions");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(ai.rejected().empty());
  const auto& r = reqs[0];
  EXPECT_EQ(r.param("model"), std::optional<std::string>("gpt-4o-transcribe"));
  EXPECT_EQ(r.param("language"), std::optional<std::string>("es"));
  // Form fields are compared as text: a request carrying "0" instead of "0.0" would fail here.
  EXPECT_EQ(r.param("temperature"), std::optional<std::string>("0.0"));
  EXPECT_EQ(r.param("prompt"), std::optional<std::string>(PROMPT_TRANSCRIPCION));
  // The part has to exist before its fields are read, hence the ASSERT below rather than an
  // EXPECT.
  const fakes::Part* f = r.part("file");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->filename, "kelo_input.wav");
  EXPECT_EQ(f->content_type, "audio/wav");
  EXPECT_EQ(f->content, wav);
  EXPECT_EQ(consola.contar("🧠 KELO transcribiendo lo que escuchó..."), 1u);
  EXPECT_EQ(consola.contar("📘 KELO entendió: apaga la luz"), 1u);
}

TEST_F(Transcripcion, CuandoSeReintentaConElSegundoPrompt) {
  // An absent segundo and an empty one are different cases: the empty one still queues a reply and
  // expects a second request.
  struct Caso {
    std::string primero;
    std::optional<std::string> segundo;  // absent: no second request expected
    std::string resultado;
  };
  // Numbers are normalised too: the 10 added in the first row is 1 + 2 + 3 + 4, and "4 5 6 7" is
  // joined into 4567. Length alone does not cause a retry, since the second and third rows both
  // have six words and only the third is retried.
  const std::vector<Caso> casos = {
      {"uno dos tres cuatro", std::nullopt, "uno dos tres cuatro 10"},  // four words: never retried
      {"quiero que busca el martillo grande", std::nullopt, "quiero que busca el martillo grande"},
      {"me gusta mucho el color azul", "clave 4 5 6 7", "clave 4567"},                     // suspicious: second wins
      {"me gusta mucho el color azul", "", "me gusta mucho el color azul"},                // empty second: first stays
      {"me gusta mucho el color azul", "### Transcribe", "me gusta mucho el color azul"},  // echo second
      {"", "hola", "hola"},                                                                // empty first
      {"### hola", "pon musica", "pon musica"},                                            // echo first
      {"Transcribe en español. Si escuchas numeros", "", ""},                              // echo, then nothing
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.primero);
    // The rows share one fake and one console, so both are emptied or the counts of earlier rows
    // would add up.
    ai.clear_requests();
    ai.push_transcription(c.primero);
    if (c.segundo) ai.push_transcription(*c.segundo);
    consola.limpiar();
    EXPECT_EQ(transcribir_audio(*cliente), c.resultado);
    std::vector<std::string> esperado = {PROMPT_TRANSCRIPCION};
    if (c.segundo) esperado.push_back(PROMPT_TRANSCRIPCION_REINTENTO);
    EXPECT_EQ(prompts(), esperado);
    // The second text wins only when it has content and does not echo the prompt. The notice
    // carries it as received: "clave 4 5 6 7" there, "clave 4567" in the result.
    bool gano_segundo = c.segundo && !c.segundo->empty() && c.segundo->find("###") == std::string::npos;
    EXPECT_EQ(consola.contar("🔁 Reintento transcripcion: " + c.segundo.value_or("")), gano_segundo ? 1u : 0u);
    if (c.resultado.empty()) {
      EXPECT_EQ(consola.contar("⚠️ No se entendió nada (texto vacío)."), 1u);
    } else {
      EXPECT_EQ(consola.contar("📘 KELO entendió: " + c.resultado), 1u);
    }
  }
}

TEST_F(Transcripcion, FalloDelReintentoConservaElPrimerTexto) {
  ai.push_transcription("me gusta mucho el color azul");
  int n = 0;
  // The hook lets the first request through to the queued text, as n is then 1, and answers the
  // next one with a 500.
  ai.set_hook(fakes::kTranscriptions, [&](const fakes::Request&) -> std::optional<fakes::FakeReply> {
    if (++n < 2) return std::nullopt;
    fakes::FakeReply rep;
    rep.status = 500;
    rep.body = R"({"error": {"message": "fallo del servidor", "type": "server_error"}})";
    return rep;
  });
  std::string t;
  EXPECT_NO_THROW(t = transcribir_audio(*cliente));
  EXPECT_EQ(t, "me gusta mucho el color azul");
  // The failure is swallowed but still shown on the console, once.
  EXPECT_EQ(consola.contar("fallo del servidor"), 1u);
}

// With no first text to fall back on, the error is thrown to the caller, and the count of one
// shows that the second prompt is not tried.
TEST_F(Transcripcion, FalloDelPrimerIntentoLlegaAlLlamador) {
  ai.push_error(fakes::kTranscriptions, fakes::FakeError::invalid_api_key());
  EXPECT_THROW(transcribir_audio(*cliente), openai::ErrorOpenAI);
  EXPECT_EQ(ai.count("/audio/transcriptions"), 1u);
}

// 2 x 1000 + 22 gives 2022, which is added after the words and does not replace them.
TEST_F(Transcripcion, NumerosDichosEnPalabras) {
  ai.push_transcription("el codigo es dos mil veintidos");
  EXPECT_EQ(transcribir_audio(*cliente), "el codigo es dos mil veintidos 2022");
  EXPECT_EQ(consola.contar("🔢 Normalizado numeros: el codigo es dos mil veintidos 2022"), 1u);
  EXPECT_EQ(ai.count("/audio/transcriptions"), 1u);  // "codigo" is a search word
}

}  // namespace
}  // namespace kelo::audio_y_volumen
