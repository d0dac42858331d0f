// The real binary, started as a user would, with a real broker and the OpenAI fake.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "support/archivos.h"
#include "support/memoria_retenida.h"
#include "support/prueba_e2e.h"

using kelo::test::leer;
using kelo::test::OpcionesKelo;
using kelo::test::ProcesoKelo;
using kelo::util::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The broker, the OpenAI fake and MQTT under "kelo/casa".
class ArranqueE2E : public kelo::test::PruebaE2E {
 protected:
  // Gathers the "state" of each message on `tema` in the order the client received them. A payload
  // that isn't JSON, or has no string under "state", throws and fails the test, so this suits the
  // status topic and not the plain-text replies.
  static std::vector<std::string> estados_en(const kelo::fakes::MqttTestClient& c, const std::string& tema) {
    std::vector<std::string> out;
    for (const auto& m : c.messages())
      if (m.topic == tema) out.push_back(json::parse(m.payload)["state"].get<std::string>());
    return out;
  }
};

// One full turn over MQTT. The fake hands out its scripted chat answers in order: the first is the
// reply to the question, the second is what the memory model returns once the turn is over.
TEST_F(ArranqueE2E, MqttQuestionIsAnsweredPublishedAndRemembered) {
  ai_.push_chat("La capital de Perú es Lima.");
  ai_.push_chat(R"({"personal": {"pais_favorito": "Perú"}})");
  // A base topic written loosely is tidied; this test watches it with clients of its own.
  OpcionesKelo op = opciones();
  (*op.config)["MQTT_BASE_TOPIC"] = " /casa/kelo/ ";
  ProcesoKelo kelo(op);
  kelo.iniciar();
  // The line shows the base after tidying: " /casa/kelo/ " has lost its spaces and outer slashes.
  // The topics below are built on "casa/kelo" and would stay silent if the raw text were used.
  ASSERT_TRUE(
      kelo.esperar_linea("📡 MQTT conectado a 127.0.0.1:" + std::to_string(broker_.port()) + " (base: casa/kelo)"))
      << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("(No hay Arduino/ESP32 conectado. Modo solo teclado/micrófono.)")) << kelo.salida();

  kelo::fakes::MqttTestClient mqtt(broker_.host(), broker_.port());
  ASSERT_TRUE(mqtt.connect());
  ASSERT_TRUE(mqtt.subscribe("casa/kelo/#"));
  // The program may have announced itself before this client subscribed. The wait works either
  // way, because a retained status is delivered on subscription.
  auto online = mqtt.wait_for_topic("casa/kelo/status");
  ASSERT_TRUE(online);
  EXPECT_EQ(online->payload, R"({"state": "online"})");
  {
    // Once published, the online status is retained for later subscribers.
    kelo::fakes::MqttTestClient tarde(broker_.host(), broker_.port());
    // A second client is needed because a broker sets the retain flag on what it sends to a new
    // subscription, not normally on messages passed to a subscriber that was already there.
    ASSERT_TRUE(tarde.connect());
    ASSERT_TRUE(tarde.subscribe("casa/kelo/status"));
    auto retenido = tarde.wait_for_topic("casa/kelo/status");
    ASSERT_TRUE(retenido);
    EXPECT_EQ(retenido->payload, R"({"state": "online"})");
    EXPECT_TRUE(retenido->retain);
  }

  mqtt.publish("casa/kelo/cmd", "¿cuál es la capital de Perú?");
  auto resp = mqtt.wait_for_topic("casa/kelo/response", 10s);
  ASSERT_TRUE(resp) << kelo.salida();
  EXPECT_EQ(resp->payload, "La capital de Perú es Lima.");
  // The reply can be published before the turn ends, so the test waits for "inactivo" before it
  // reads the sequence. Otherwise `seq.back()` could still be an earlier state.
  ASSERT_TRUE(mqtt.wait_for([](const auto& m) { return m.payload == R"({"state": "inactivo", "detail": ""})"; }, 10s));
  auto seq = estados_en(mqtt, "casa/kelo/status");
  // Guards the indexing below. Only the first two states and the last are pinned, so a state such
  // as "hablando" may come between them.
  ASSERT_GE(seq.size(), 3u);
  EXPECT_EQ(seq[0], "online");
  EXPECT_EQ(seq[1], "pensando");
  EXPECT_EQ(seq.back(), "inactivo");

  // The memory file is written after the turn, so it is read only once the program says it has
  // saved it.
  ASSERT_TRUE(kelo.esperar_linea("💾 Memoria persistente actualizada.")) << kelo.salida();
  json mem = json::parse(leer(kelo.base_dir() / "memoria_kelo.json"));
  EXPECT_EQ(mem["personal"]["pais_favorito"], "Perú");
  // The scripted update named only `pais_favorito`. Finding `nombre` as well shows that an update
  // is merged into the memory and doesn't replace it.
  EXPECT_EQ(mem["personal"]["nombre"], "Ramiro");
  // Looks at the raw text, since parsing would turn an escaped "ú" back into the same letter and
  // hide the difference.
  EXPECT_NE(leer(kelo.base_dir() / "memoria_kelo.json").find("\"Perú\""), std::string::npos);  // not escaped
}

// The reply is spoken while the memory update still waits for its model, and a question
// asked meanwhile is answered with the updated memory: its turn waits for the update.
TEST_F(ArranqueE2E, TheReplyIsSpokenBeforeTheMemoryUpdateAndTheNextTurnWaitsForIt) {
  // Replies and memory updates draw from the same queue, so the order matters: reply, its memory
  // update, second reply, its update. The last "{}" leaves the memory as it is.
  ai_.push_chat("La capital de Perú es Lima.");
  ai_.push_chat(R"({"personal": {"pais_favorito": "Perú"}})");
  ai_.push_chat("Tu país favorito es Perú.");
  ai_.push_chat("{}");
  // Set up before the program starts, so that the very first memory request is already caught.
  kelo::test::MemoriaRetenida memoria(ai_);
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));

  mqtt().publish(tema("cmd"), "¿cuál es la capital de Perú?");
  auto r1 = respuesta([](const std::string& p) { return p == "La capital de Perú es Lima."; }, 20s);
  ASSERT_TRUE(r1) << kelo.salida();
  // The turn reaches its end while the memory request has not been released, which shows that
  // speaking doesn't depend on it.
  ASSERT_TRUE(esperar_fin_de_turno(20s)) << kelo.salida();
  EXPECT_EQ(estados(), (std::vector<std::string>{"online", "pensando", "hablando", "inactivo"}));
  // Spoken, and only then the memory request; it is held at the fake for now.
  ASSERT_TRUE(memoria.esperar_llegadas(1)) << kelo.salida();
  // This absence means something only at this point: the request has arrived and `soltar` has not
  // been called, so the update can't have finished.
  EXPECT_EQ(kelo.salida().find("💾 Memoria persistente actualizada."), std::string::npos);

  // Drops the first turn's messages. Its "pensando" would otherwise satisfy the wait below before
  // the second question had been taken up.
  mqtt().clear();
  mqtt().publish(tema("cmd"), "¿cuál es mi país favorito?");
  ASSERT_TRUE(esperar_estado("pensando", 20s)) << kelo.salida();
  // Released only after the second turn shows "pensando", so that question was certainly accepted
  // while the update was still pending.
  memoria.soltar();
  auto r2 = respuesta([](const std::string& p) { return p == "Tu país favorito es Perú."; }, 20s);
  ASSERT_TRUE(r2) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("💾 Memoria persistente actualizada.")) << kelo.salida();
  EXPECT_EQ(json::parse(leer(kelo.base_dir() / "memoria_kelo.json"))["personal"]["pais_favorito"], "Perú");

  // The second question went to the model after the update, with the remembered country.
  std::vector<kelo::fakes::Request> preguntas;
  // Questions and memory updates go to the same chat endpoint, so the memory requests are filtered
  // out before counting.
  for (const auto& r : ai_.requests(kelo::fakes::kChat))
    if (!kelo::test::MemoriaRetenida::es_memoria(r)) preguntas.push_back(r);
  ASSERT_EQ(preguntas.size(), 2u);
  const std::string segunda = preguntas[1].json_body->dump();
  EXPECT_NE(segunda.find("¿cuál es mi país favorito?"), std::string::npos) << segunda;
  // The memory reaches the model written with single quotes, which JSON leaves unescaped, so the
  // text can be searched for directly in the dumped body.
  EXPECT_NE(segunda.find("'pais_favorito': 'Perú'"), std::string::npos) << segunda;
  // The country is missing from the first question's request, so the second can only have got it
  // from the update in between.
  EXPECT_EQ(preguntas[0].json_body->dump().find("pais_favorito"), std::string::npos);
}

TEST_F(ArranqueE2E, CommandsWithModesAndAFailingServiceKeepTheLoopRunning) {
  // Queued before the program starts, so the first chat request, the one for "hola", meets the
  // error.
  ai_.push_error(kelo::fakes::kChat, kelo::fakes::FakeError::rate_limit());
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("(No hay Arduino/ESP32 conectado")) << kelo.salida();

  EXPECT_EQ(pedir(kelo, "hola", 10s), "OpenAI está limitando las peticiones. Inténtalo en un momento.");
  EXPECT_TRUE(kelo.esperar_linea("Rate limit")) << kelo.salida();

  // Without this, the wait for a response below would return the rate-limit sentence already
  // received.
  mqtt().clear();
  // Here the command is a JSON object with its own mode, on "command" and not "cmd". With no
  // documents to search, "docs_only" must give the fixed sentence.
  mqtt().publish(tema("command"), R"({"texto": "¿qué dice mi contrato?", "modo": "docs_only"})");
  auto r2 = mqtt().wait_for_topic(tema("response"), 10s);
  ASSERT_TRUE(r2) << kelo.salida();
  EXPECT_EQ(r2->payload, "No está en los documentos.");
  EXPECT_TRUE(kelo.vivo());
}

// Every way a request to OpenAI fails has its sentence: published as the reply and
// spoken, with the status "error" and the cause between "pensando" and the speech.
TEST_F(ArranqueE2E, EachOpenAIFailureSaysWhatHappenedAndWhatToDo) {
  using kelo::fakes::FakeError;
  using kelo::fakes::kChat;
  // One process goes through all the cases, so each one also checks that the failure before it
  // left the program able to take another question.
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  const std::string generica =
      "Lo siento, no pude responder: el servicio no está disponible ahora. Inténtalo de nuevo en un momento.";
  const std::string clave = "La clave de OpenAI fue rechazada. Revísala en Configuración.";
  const std::string vacia = "No obtuve respuesta del modelo. Inténtalo de nuevo.";
  // The next chat answer is this body instead of the scripted one.
  auto chat_con = [this](json cuerpo) {
    // The flag must outlive this call, because the request comes later, so the hook shares
    // ownership of it. It is atomic because the fake may run the hook on another thread.
    auto usado = std::make_shared<std::atomic<bool>>(false);
    ai_.set_hook(kChat, [cuerpo, usado](const kelo::fakes::Request&) -> std::optional<kelo::fakes::FakeReply> {
      // `exchange` returns the old value: false on the first request, which gets the body, and
      // true afterwards. From then on the hook steps aside, so the cases that follow get their own
      // scripted answers.
      if (usado->exchange(true)) return std::nullopt;
      return kelo::fakes::FakeReply{200, cuerpo.dump(), "application/json", {}};
    });
  };
  // A successful answer whose "choices" list is empty: the request itself works, but there is no
  // text to say.
  json sin_choices = {
      {"id", "chatcmpl-x"},       {"object", "chat.completion"},
      {"created", 1741569952},    {"model", "gpt-4o-mini-2024-07-18"},
      {"choices", json::array()}, {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 0}, {"total_tokens", 9}}}};
  struct Caso {
    std::string nombre;
    std::function<void()> preparar;
    std::string pregunta;
    std::string frase;
    std::string detalle;
  };
  // Each `preparar` sets up one failure just before its question. "quota" and "rate limit" both
  // arrive as HTTP 429 yet need different sentences, so the status code alone can't choose between
  // them. The web search case puts its error on the responses endpoint, where that question is
  // sent.
  const std::vector<Caso> casos = {
      {"401", [&] { ai_.push_error(kChat, FakeError::invalid_api_key()); }, "hola", clave,
       "clave de OpenAI rechazada (HTTP 401)"},
      {"403",
       [&] {
         ai_.push_error(kChat, {403,
                                "You are not allowed to sample from this model",
                                "invalid_request_error",
                                std::nullopt,
                                std::nullopt,
                                std::nullopt,
                                std::nullopt,
                                {}});
       },
       "hola", clave, "clave de OpenAI rechazada (HTTP 403)"},
      {"web search with a rejected key", [&] { ai_.push_error(kelo::fakes::kResponses, FakeError::invalid_api_key()); },
       "busca en internet el clima de hoy", clave, "clave de OpenAI rechazada (HTTP 401)"},
      {"quota", [&] { ai_.push_error(kChat, FakeError::insufficient_quota()); }, "hola",
       "Se agotó el saldo de la cuenta de OpenAI.", "saldo de OpenAI agotado (HTTP 429)"},
      {"rate limit", [&] { ai_.push_error(kChat, FakeError::rate_limit(1)); }, "hola",
       "OpenAI está limitando las peticiones. Inténtalo en un momento.", "OpenAI limita las peticiones (HTTP 429)"},
      {"500", [&] { ai_.push_error(kChat, FakeError::server_error()); }, "hola", generica,
       "OpenAI no disponible (HTTP 500)"},
      {"502 page", [&] { ai_.push_error(kChat, FakeError::bad_gateway_html()); }, "hola", generica,
       "OpenAI no disponible (HTTP 502)"},
      {"no choices", [&] { chat_con(sin_choices); }, "hola", vacia, "respuesta vacía del modelo"},
      {"refusal", [&] { ai_.push_chat_refusal("I'm sorry, I can't help with that."); }, "hola", vacia,
       "respuesta vacía del modelo"},
      {"blank content", [&] { ai_.push_chat("  \n "); }, "hola", vacia, "respuesta vacía del modelo"},
      // Last: the service goes away.
      {"no connection", [&] { ai_.stop(); }, "hola", "No hay conexión con OpenAI. Revisa internet.",
       "sin conexión con OpenAI"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    c.preparar();
    EXPECT_EQ(pedir(kelo, c.pregunta, 30s), c.frase);
    // The reply arrives before the speech is over. Waiting for the end completes the status list
    // and keeps late messages out of the next case.
    ASSERT_TRUE(esperar_fin_de_turno(30s)) << kelo.salida();
    std::vector<std::string> vistos;
    for (const auto& m : mqtt().messages())
      if (m.topic == tema("status")) vistos.push_back(m.payload);
    // The whole list is compared, so a missing, repeated or misplaced status fails. For "401" the
    // second entry is {"state": "error", "detail": "clave de OpenAI rechazada (HTTP 401)"}.
    EXPECT_EQ(vistos,
              (std::vector<std::string>{
                  R"({"state": "pensando", "detail": ""})", R"({"state": "error", "detail": ")" + c.detalle + R"("})",
                  R"({"state": "hablando", "detail": ""})", R"({"state": "inactivo", "detail": ""})"}));
    EXPECT_TRUE(kelo.vivo());
  }
  EXPECT_TRUE(ai_.rejected().empty());
}

// Started with default options, so without a key. The program must end by itself, and only that it
// ends is checked, not its status.
TEST(ArranqueSinClave, PrintsTheTwoLinesAndEnds) {
  ProcesoKelo kelo;
  kelo.iniciar();
  auto codigo = kelo.esperar_salida(15);
  ASSERT_TRUE(codigo) << kelo.salida();
  std::string out = kelo.salida();
  EXPECT_NE(out.find("❌ No se encontró OPENAI_API_KEY ni en config.json ni en variables de entorno.\n"
                     "   Edita config.json y pon tu API key en \"OPENAI_API_KEY\".\n"),
            std::string::npos)
      << out;
  // The message tells the user to edit config.json, so the file has to be there even on a first
  // start.
  EXPECT_TRUE(fs::exists(kelo.base_dir() / "config.json"));
}

TEST(ArranqueConfigRota, RunsOnDefaultsAndKeepsTheFile) {
  // The comma between the two entries is missing, so the text can't be parsed as JSON.
  const std::string roto = "{\"OPENAI_API_KEY\": \"sk-x\" \"MQTT_ENABLED\": true";
  OpcionesKelo op;
  op.config_texto = roto;
  // With the file unreadable, the key has to come from the environment. Without one the program
  // would end as in the test above and never reach its loop.
  op.entorno["OPENAI_API_KEY"] = "sk-desde-el-entorno";
  ProcesoKelo kelo(op);
  kelo.iniciar();
  ASSERT_TRUE(kelo.esperar_linea("   Usando configuración por defecto (sin API key ni Telegram).")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("(No hay Arduino/ESP32 conectado")) << kelo.salida();
  EXPECT_TRUE(kelo.vivo());
  // Stopped before the file is compared, so that a write made while closing would be noticed too.
  kelo.terminar();
  EXPECT_EQ(leer(kelo.base_dir() / "config.json"), roto);
  EXPECT_EQ(kelo.salida().find("sk-desde-el-entorno"), std::string::npos);
}

// The ways of asking for help get the list of skills from Kelo itself: no model request;
// a request that only starts like them is a question for the model.
TEST_F(ArranqueE2E, LaAyudaSeContestaSinElModelo) {
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  std::string ayuda;
  for (const char* pregunta : {"ayuda", "¿Qué puedes hacer?", "Kelo, ¿qué sabes hacer?", "que puedes hacer"}) {
    SCOPED_TRACE(pregunta);
    const std::string r = pedir(kelo, pregunta);
    // `rfind` with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(r.rfind("Esto es lo que sé hacer:\n", 0), 0u) << r;
    for (const char* ejemplo :
         {"\"recuérdame mañana a las 9 llamar al dentista\"", "\"anota que el gas se paga el lunes\"",
          "\"pon música de rock\"", "\"enciende la luz de la sala\"", "\"dile a Ana que ya llegué\"",
          "\"imprime otra vez\"", "\"¿qué día es hoy?\"", "\"busca en internet el clima de hoy\""})
      EXPECT_NE(r.find(ejemplo), std::string::npos) << ejemplo;
    // The first answer becomes the reference, and the other three wordings must give exactly the
    // same text.
    if (ayuda.empty()) ayuda = r;
    EXPECT_EQ(r, ayuda);
  }
  // Printed on the console as the models' answers are, once per request.
  size_t impresas = 0;
  // The counter sits after `&&`, so it advances only on matching lines. It reaches 4, one for each
  // question asked above.
  EXPECT_TRUE(kelo.esperar([&](const std::string& l) {
    return l.find("💬 KELO (local): Esto es lo que sé hacer:") != std::string::npos && ++impresas == 4;
  })) << kelo.salida();
  // Checked before the poem below, which does go to the model and would raise the count.
  EXPECT_EQ(ai_.count("/chat/completions"), 0u);

  ai_.push_chat("Claro: Las rosas son rojas...");
  ai_.set_default_chat("{}");  // the memory model finds nothing to keep
  EXPECT_EQ(pedir(kelo, "ayúdame a escribir un poema"), "Claro: Las rosas son rojas...");
}

// A line typed at the console is a request like one typed in the window: answered,
// published and printed, with no recording; the reader asks for the next one.
TEST_F(ArranqueE2E, UnaLineaEscritaEnLaConsolaEsUnaPregunta) {
  ai_.push_chat("La capital de Perú es Lima.");
  ai_.set_default_chat("{}");  // the memory model finds nothing to keep
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  // Waits for the prompt, so the line is typed when the reader is ready for it.
  ASSERT_TRUE(kelo.esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...")) << kelo.salida();
  mqtt().clear();
  // The spaces around the question must be trimmed: the console line expected below shows it
  // without them. The newline ends the typed line.
  kelo.escribir_stdin("  ¿cuál es la capital de Perú?  \n");
  auto resp = mqtt().wait_for_topic(tema("response"), 20s);
  ASSERT_TRUE(resp) << kelo.salida();
  EXPECT_EQ(resp->payload, "La capital de Perú es Lima.");
  EXPECT_TRUE(kelo.esperar_linea("⌨️ Texto desde la consola: ¿cuál es la capital de Perú?")) << kelo.salida();
  EXPECT_TRUE(kelo.esperar_linea("💬 KELO (texto): La capital de Perú es Lima.")) << kelo.salida();
  auto chat = ai_.requests("/chat/completions");
  ASSERT_FALSE(chat.empty());
  EXPECT_NE(chat[0].body.find("¿cuál es la capital de Perú?"), std::string::npos);
  // No transcription request means the typed line was not treated as the bare ENTER that starts a
  // recording.
  EXPECT_EQ(ai_.count("/audio/transcriptions"), 0u);
  // The prompt seen before the question counts as the first, so `n` reaches 2 when the reader asks
  // again after the answer.
  EXPECT_TRUE(kelo.esperar([n = 0](const std::string& l) mutable {
    return l.find("Pulsa ENTER para hablar") != std::string::npos && ++n == 2;
  })) << kelo.salida();
}

// The replies of the local handlers are printed on the console like the models' answers.
TEST_F(ArranqueE2E, LasRespuestasLocalesSeImprimenEnLaConsola) {
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  for (const char* pedido :
       {"¿qué día es hoy?", "¿qué recordatorios tengo?", "anota que el gas se paga el lunes", "pausa la música"}) {
    SCOPED_TRACE(pedido);
    const std::string r = pedir(kelo, pedido);
    // An empty reply would make the console check below look for the bare prefix, which any local
    // answer satisfies.
    ASSERT_FALSE(r.empty());
    // The console is checked line by line, so only the first line of a longer reply is used.
    // Without a line break, `find` gives `npos` and `substr` keeps the whole text.
    const std::string primera = r.substr(0, r.find('\n'));
    EXPECT_TRUE(kelo.esperar_linea("💬 KELO (local): " + primera)) << kelo.salida();
  }
  EXPECT_EQ(ai_.count("/chat/completions"), 0u);
}

}  // namespace
