// Streamed chat answers: the server-sent events reader, and the client against the
// OpenAI fake streaming as the service does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_openai.h"
#include "kelo/conversation/openai_cliente.h"

namespace kelo::conversation {
namespace {

// Feeds a new reader `paso` bytes at a time, as a network might cut them, and keeps a copy of each
// text it gives. `paso` must be above zero or the loop would not advance. If the reader throws,
// `terminado` is left unwritten.
std::vector<std::string> leer(const std::string& bytes, size_t paso, bool* terminado = nullptr) {
  LectorFlujoChat l;
  std::vector<std::string> out;
  for (size_t i = 0; i < bytes.size(); i += paso)
    l.agregar(std::string_view(bytes).substr(i, paso), [&](std::string_view t) { out.emplace_back(t); });
  if (terminado) *terminado = l.terminado();
  return out;
}

// `delta` is pasted in as raw JSON. The line end is left out so that callers choose `\n\n` or
// `\r\n\r\n`, or none at all for an event still unfinished.
std::string chunk(const std::string& delta) {
  return R"(data: {"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" + delta +
         R"(,"finish_reason":null}]})";
}

TEST(LectorFlujoChat, LeeLosTrozosComoLleguen) {
  struct Caso {
    const char* nombre;
    std::string bytes;
    std::vector<std::string> trozos;
    bool terminado;
  };
  // Empty content and an empty delta produce no piece, so the first case expects two texts from
  // its four chunks.
  const std::vector<Caso> casos = {
      {"role, content, end",
       chunk(R"({"role":"assistant","content":""})") + "\n\n" + chunk(R"({"content":"Hola"})") + "\n\n" +
           chunk(R"({"content":" Ramiro"})") + "\n\n" + chunk("{}") + "\n\ndata: [DONE]\n\n",
       {"Hola", " Ramiro"},
       true},
      {"CRLF lines, comments and other fields",
       ": keep-alive\r\nevent: x\r\n" + chunk(R"({"content":"á"})") + "\r\n\r\ndata: [DONE]\r\n\r\n",
       {"á"},
       true},
      {"a usage chunk without choices",
       R"(data: {"choices":[],"usage":{"total_tokens":3}})"
       "\n\n" +
           chunk(R"({"content":"x"})") + "\n\ndata: [DONE]\n\n",
       {"x"},
       true},
      {"nothing after [DONE] counts", "data: [DONE]\n\n" + chunk(R"({"content":"tarde"})") + "\n\n", {}, true},
      {"an event not ended yet gives nothing", chunk(R"({"content":"a medias"})"), {}, false},
  };
  // One byte at a time splits "á", which is two bytes in UTF-8, and parts each CR from its LF; the
  // last size hands everything over in one call. The result must be the same for each.
  for (const auto& c : casos)
    for (size_t paso : {size_t{1}, size_t{7}, c.bytes.size()}) {
      SCOPED_TRACE(std::string(c.nombre) + ", " + std::to_string(paso) + " bytes at a time");
      bool terminado = false;
      EXPECT_EQ(leer(c.bytes, paso, &terminado), c.trozos);
      EXPECT_EQ(terminado, c.terminado);
    }
}

TEST(LectorFlujoChat, UnEventoDeErrorOUnTrozoQueNoEsJsonLanzan) {
  try {
    leer(R"(data: {"error":{"message":"overloaded","type":"server_error","code":null}})"
         "\n\n",
         5);
    FAIL() << "no error";
  } catch (const ErrorOpenAI& e) {
    // The class comes from an error carried inside the stream, with no HTTP status involved at
    // this level.
    EXPECT_EQ(e.clase, ClaseErrorOpenAI::servicio_caido);
    EXPECT_NE(std::string(e.what()).find("overloaded"), std::string::npos);
  }
  EXPECT_THROW(leer("data: {no es json\n\n", 3), ErrorOpenAI);
  // 2 MiB without a line end, in 32 pieces of 64 KiB: the reader must give up with an error and
  // not go on storing an endless line.
  EXPECT_THROW(leer(std::string(size_t{1} << 21, 'x'), size_t{1} << 16), ErrorOpenAI);
}

// Joins a real client to a local fake service. The fake must start before its address is handed to
// the client, and being declared first it is also destroyed last.
class FlujoChat : public ::testing::Test {
 protected:
  void SetUp() override {
    ai_.start();
    cliente_ = std::make_unique<ClienteOpenAI>(ai_.api_key(), ai_.base_url());
  }
  fakes::FakeOpenAI ai_;
  std::unique_ptr<ClienteOpenAI> cliente_;
  // Not cleared between calls to `pedir`, and still readable after one throws.
  std::vector<std::string> trozos_;
  // The piece is stored before `seguir` is asked, so the callback can count it in `trozos_`.
  // Returning false abandons the stream; without a callback it runs to the end.
  ClienteOpenAI::FlujoChat pedir(std::function<bool()> seguir = {}) {
    return cliente_->chat_completion_en_flujo("gpt-4o-mini", {{"user", "hola"}}, 0.2, [&](std::string_view t) {
      trozos_.emplace_back(t);
      return !seguir || seguir();
    });
  }
};

TEST_F(FlujoChat, ElTextoLlegaEnteroTokenATokenYSinFlujoComoSiempre) {
  const std::string texto = "Hola Ramiro, la capital de Francia es París.";
  // Two copies are queued, one for the streamed request and one for the plain request at the end.
  ai_.push_chat(texto);
  ai_.push_chat(texto);
  auto r = pedir();
  EXPECT_TRUE(r.completo);
  EXPECT_EQ(r.texto, texto);
  EXPECT_EQ(trozos_, fakes::FakeOpenAI::tokens_for(texto));
  EXPECT_GT(trozos_.size(), 5u);
  auto reqs = ai_.requests("/chat/completions");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].json_body->value("stream", false), true);
  EXPECT_EQ(reqs[0].header("accept"), "text/event-stream");
  EXPECT_TRUE(ai_.rejected().empty());
  // The same fake still answers a request without streaming with the whole completion.
  EXPECT_EQ(cliente_->chat_completion("gpt-4o-mini", {{"user", "hola"}}), texto);
}

TEST_F(FlujoChat, LosTrozosLleganMientrasElServicioTodaviaEscribe) {
  ai_.push_chat("uno dos tres cuatro cinco");
  // A client that waited for the whole answer would not reach the callback that releases the fake,
  // so pieces must arrive while the stream is open.
  ai_.set_chat_stream({.hold_after_tokens = 2});
  std::vector<size_t> terminados_al_llegar;
  auto r = pedir([&] {
    terminados_al_llegar.push_back(ai_.chat_streams_finished());
    if (trozos_.size() == 2) ai_.release_chat();  // the fake holds the rest until now
    return true;
  });
  EXPECT_EQ(r.texto, "uno dos tres cuatro cinco");
  ASSERT_EQ(terminados_al_llegar.size(), 5u);
  // Only the first two counts are certain. After the release the fake may finish at any moment, so
  // the other three are not checked.
  EXPECT_EQ(terminados_al_llegar[0], 0u);
  EXPECT_EQ(terminados_al_llegar[1], 0u);
}

TEST_F(FlujoChat, UnFlujoQueSeCortaLanzaSinConexionTrasDarLoRecibido) {
  ai_.push_chat("uno dos tres cuatro cinco seis");
  ai_.set_chat_stream({.break_after_tokens = 3});
  try {
    pedir();
    FAIL() << "no error";
  } catch (const ErrorOpenAI& e) {
    EXPECT_EQ(e.clase, ClaseErrorOpenAI::sin_conexion);
  }
  // The exception carries no result, but the pieces handed over before the cut remain with the
  // caller.
  EXPECT_EQ(trozos_, (std::vector<std::string>{"uno", " dos", " tres"}));
}

TEST_F(FlujoChat, AbandonarElFlujoDaLoLlegadoSinFallo) {
  ai_.push_chat("uno dos tres cuatro cinco seis");
  ai_.set_chat_stream({.hold_after_tokens = 2});
  // The condition is true after "uno" and false after " dos". The piece that ends the stream is
  // still part of the text.
  auto r = pedir([&] { return trozos_.size() < 2; });
  EXPECT_FALSE(r.completo);
  EXPECT_EQ(r.texto, "uno dos");
  // The fake is still holding the rest of its answer and must be let go before the test ends.
  ai_.release_chat();
}

TEST_F(FlujoChat, UnaRespuestaDemasiadoLargaSeCortaA16KiBYNoSeSigueLeyendo) {
  // The phrase takes 16 bytes in UTF-8, as ñ and ú need two each. The text is therefore 1280
  // phrases, or 20480 bytes, and the limit of 16384 falls right after phrase 1024.
  std::string larga;
  while (larga.size() < 20 * 1024) larga += "palabra ñandú ";
  ai_.push_chat(larga);
  auto r = pedir();
  // Reaching the limit counts as complete, unlike a stream the caller abandons.
  EXPECT_TRUE(r.completo);
  EXPECT_EQ(r.texto.size(), 16u * 1024);
  EXPECT_EQ(r.texto, larga.substr(0, 16 * 1024));  // the cut falls between characters here
  std::string dado;
  for (const auto& t : trozos_) dado += t;
  // The limit applies to the pieces as well: the caller is given no byte beyond the returned text.
  EXPECT_EQ(dado, r.texto);
}

TEST_F(FlujoChat, ErroresDelServicioYRechazos) {
  ai_.push_error(fakes::kChat, fakes::FakeError::invalid_api_key());
  try {
    pedir();
    FAIL() << "no error";
  } catch (const ErrorOpenAI& e) {
    EXPECT_EQ(e.clase, ClaseErrorOpenAI::clave_rechazada);
  }
  ai_.push_chat_refusal("No puedo.");
  try {
    pedir();
    FAIL() << "no error";
  } catch (const ErrorOpenAI& e) {
    // A refusal brings no content, so it is reported as an empty answer with the refusal's words
    // in the message.
    EXPECT_EQ(e.clase, ClaseErrorOpenAI::respuesta_vacia);
    EXPECT_NE(std::string(e.what()).find("No puedo."), std::string::npos);
  }
  // Covers both requests, since the pieces would have added up: neither failure passed any text to
  // the caller.
  EXPECT_TRUE(trozos_.empty());
}

}  // namespace
}  // namespace kelo::conversation
