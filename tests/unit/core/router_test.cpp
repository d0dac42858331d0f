/*
 * Sends whole user turns through procesar_texto_usuario and checks what comes out of them:
 * publications, console lines, histories, memory and the requests that reach a fake OpenAI server.
 * Answers are queued in the fake before a turn and taken in order, first by the answer and then by
 * the memory model, which runs after the reply; a test that reads the memory or counts requests
 * therefore waits with esperar_memoria_al_dia. The music, voice, document and skill subsystems are
 * doubles placed in the registry of core, and the order in which the router offers them a request
 * is much of what is tested. The last test checks by itself how API failures map to spoken
 * sentences.
 */
#include "kelo/core/router.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/instalar/musica_kelo.h"
#include "fakes/fake_openai.h"
#include "kelo/conversation/fallos.h"
#include "kelo/conversation/memoria.h"
#include "kelo/core/estado.h"
#include "kelo/core/memoria_diferida.h"
#include "kelo/core/pasos.h"
#include "kelo/core/registro.h"
#include "serial_utils/puerto.h"
#include "support/estado_global.h"

namespace core = kelo::core;
namespace conv = kelo::conversation;
using kelo::util::json;

namespace {

using Publicados = std::vector<std::pair<std::string, std::string>>;

// What the hooks publish, as the MQTT bridge would send it.
class MqttAnotado : public core::Mqtt {
 public:
  // Keeps a reference, not a copy, so the list must outlive the bridge. Status and response
  // publications share that one list in the order they were sent.
  explicit MqttAnotado(Publicados& destino) : destino_(destino) {}
  void mqtt_publicar(const std::string& s, const std::string& p, bool) override { destino_.emplace_back(s, p); }

 private:
  Publicados& destino_;
};

// Documents that answer as each case says.
class IndicePrueba : public core::IndiceDocumentos {
 public:
  using Responder = std::function<std::optional<std::string>(const std::string& pregunta, const std::string& consulta)>;
  // The second function may be left out; no text then counts as a short confirmation.
  explicit IndicePrueba(Responder r, std::function<bool(const std::string&)> corta = {})
      : responder_(std::move(r)), corta_(std::move(corta)) {}
  // The emptiness test has to come first, because calling an empty std::function throws.
  bool es_confirmacion_corta(const std::string& t) override { return corta_ && corta_(t); }
  std::optional<std::string> responder_desde_documentos(const std::string& p, const std::string& c,
                                                        const core::HistorialSimple&) override {
    return responder_(p, c);
  }

 private:
  Responder responder_;
  std::function<bool(const std::string&)> corta_;
};

// The music player with the music subsystem's own words, and the other players; both
// note what they are asked to do.
class MusicaAnotada : public core::Musica {
 public:
  explicit MusicaAnotada(std::vector<std::string>& l) : llamadas_(l) {}
  // Uses the real word matching of musica_kelo, so these tests cover which texts count as music
  // requests and not just what the router does with them.
  std::optional<core::AccionMusica> pedido_musica(const std::string& t) override {
    return kelo::musica_kelo::accion_musica(t);
  }
  bool siguiente_musica() override {
    llamadas_.push_back("siguiente");
    return true;
  }

 private:
  std::vector<std::string>& llamadas_;
};

// Given the same vector as the music double, it notes its calls among the player's, so a test can
// check the order across both.
class OtrosAnotados : public core::OtrosReproductores {
 public:
  explicit OtrosAnotados(std::vector<std::string>& l) : llamadas_(l) {}
  void pausar_musica_externa() override { llamadas_.push_back("pausa"); }
  void reanudar_musica_externa() override { llamadas_.push_back("reanudar"); }
  void cancelar_reanudacion_musica() override { llamadas_.push_back("cancelar"); }

 private:
  std::vector<std::string>& llamadas_;
};

// The router against the OpenAI fake; the other subsystems are small doubles.
class RouterTest : public kelo::test::PruebaAislada {
 protected:
  // The client takes its key and base URL from the fake, so the fake is started before they are
  // read. The MQTT double writes into the fixture's own list.
  void SetUp() override {
    ai_.start();
    conv::fijar_cliente(std::make_shared<const conv::ClienteOpenAI>(ai_.api_key(), ai_.base_url()));
    core::instalar_mqtt(std::make_shared<MqttAnotado>(publicados_));
  }
  // Response payloads are plain text and are returned as they were published, oldest first.
  std::vector<std::string> respuestas() const {
    std::vector<std::string> out;
    for (const auto& [s, p] : publicados_)
      if (s == "response") out.push_back(p);
    return out;
  }
  // Status payloads are JSON; the state word is kept and the detail is dropped.
  std::vector<std::string> estados() const {
    std::vector<std::string> out;
    for (const auto& [s, p] : publicados_)
      if (s == "status") out.push_back(json::parse(p)["state"].get<std::string>());
    return out;
  }
  // Gives the input of the latest web request, or an empty string when there was none, so a
  // missing request shows up as a failed comparison and not as an access to an empty list.
  std::string ultimo_input_web() const {
    auto reqs = ai_.requests("/responses");
    if (reqs.empty()) return "";
    return (*reqs.back().json_body)["input"].get<std::string>();
  }
  bool impreso(const std::string& t) const { return consola_.tiene(t); }

  kelo::fakes::FakeOpenAI ai_;
  Publicados publicados_;
};

TEST_F(RouterTest, GeneralAnswerUpdatesHistoriesAndMemory) {
  ai_.push_chat("Lima es la capital de Perú.");
  // Second in the queue, so it goes to the memory model: a JSON object with just what it learned,
  // which is merged into the memory.
  ai_.push_chat(R"({"personal": {"ciudad": "Cusco"}})");
  core::procesar_texto_usuario("¿Cuál es la capital de Perú?", core::MODO_NORMAL, nullptr);
  core::esperar_memoria_al_dia();  // runs after the reply

  EXPECT_EQ(respuestas(), (std::vector<std::string>{"Lima es la capital de Perú."}));
  EXPECT_EQ(estados(), (std::vector<std::string>{"pensando", "hablando", "inactivo"}));
  // A turn adds two entries, the request and then the answer; historial_simple has them too, under
  // Spanish role names.
  ASSERT_EQ(core::historial_chat.size(), 2u);
  EXPECT_EQ(core::historial_chat[0].content, "¿Cuál es la capital de Perú?");
  EXPECT_EQ(core::historial_simple[1],
            (std::pair<std::string, std::string>{"asistente", "Lima es la capital de Perú."}));
  EXPECT_EQ(core::ultima_respuesta_util, "Lima es la capital de Perú.");
  EXPECT_EQ(core::memoria["personal"]["ciudad"], "Cusco");

  auto chats = ai_.requests("/chat/completions");
  ASSERT_EQ(chats.size(), 2u);
  const json& general = *chats[0].json_body;
  EXPECT_EQ(general["model"], "gpt-4o-mini");
  // The answer request carries no temperature, while the memory request further down must carry
  // 0.1.
  EXPECT_FALSE(general.contains("temperature"));
  ASSERT_EQ(general["messages"].size(), 2u);  // empty history: system + user
  // The system message shows the memory with single quotes; the memory request below carries it as
  // JSON with double quotes. Changing how either one is written breaks its check.
  EXPECT_NE(general["messages"][0]["content"].get<std::string>().find("{'nombre': 'Ramiro'}"), std::string::npos);
  const json& mem = *chats[1].json_body;
  EXPECT_EQ(mem["temperature"], 0.1);
  EXPECT_NE(mem["messages"][1]["content"].get<std::string>().find(
                "Memoria actual:\n{\"personal\": {\"nombre\": \"Ramiro\"}, \"preferencias\": "),
            std::string::npos);
}

TEST_F(RouterTest, OnlyTheLastSixteenHistoryEntriesAreSent) {
  for (int i = 0; i < 40; ++i) core::historial_chat.push_back({i % 2 ? "assistant" : "user", "m" + std::to_string(i)});
  core::procesar_texto_usuario("hola", core::MODO_NORMAL, nullptr);
  const json body = *ai_.requests("/chat/completions")[0].json_body;
  // One system message, 16 history entries and the new request make 18. Of m0 to m39 the last 16
  // start at 40 - 16 = 24, so m24 sits at index 1 and m39 at index 16.
  ASSERT_EQ(body["messages"].size(), 18u);
  EXPECT_EQ(body["messages"][1]["content"], "m24");
  EXPECT_EQ(body["messages"][16]["content"], "m39");
  EXPECT_EQ(body["messages"][17]["content"], "hola");
}

TEST_F(RouterTest, HistoriesKeepTheirLast200EntriesEachCutAt32KiB) {
  for (int i = 0; i < 300; ++i) {
    core::historial_chat.push_back({i % 2 ? "assistant" : "user", "m" + std::to_string(i)});
    core::historial_simple.emplace_back(i % 2 ? "asistente" : "usuario", "m" + std::to_string(i));
  }
  // 40,001 bytes whose byte 32,768 falls inside a two-byte letter
  std::string larga = "x";
  for (int i = 0; i < 20000; ++i) larga += "ñ";
  ai_.push_chat("Entendido.");
  core::procesar_texto_usuario(larga, core::MODO_NORMAL, nullptr);

  // The turn brings the 300 entries to 302, and dropping the oldest 102 leaves 200, which now
  // begin with m102. The request is at index 198 and its answer at 199.
  ASSERT_EQ(core::historial_chat.size(), 200u);
  ASSERT_EQ(core::historial_simple.size(), 200u);
  EXPECT_EQ(core::historial_chat.front().content, "m102");
  EXPECT_EQ(core::historial_simple.front().second, "m102");
  // The cut must not split a letter. After the one-byte "x" each "ñ" takes two bytes, so 32,768
  // bytes would end halfway through one; the longest whole prefix is 1 + 2 × 16,383 = 32,767
  // bytes.
  EXPECT_EQ(core::historial_chat[198].content, larga.substr(0, 32767));
  EXPECT_EQ(core::historial_simple[198].second, larga.substr(0, 32767));
  EXPECT_EQ(core::historial_chat.back().content, "Entendido.");
  // the model was asked the whole request, with the last 16 entries before it
  const json body = *ai_.requests("/chat/completions")[0].json_body;
  ASSERT_EQ(body["messages"].size(), 18u);
  // The 16 entries before the request start at 300 - 16 = 284. The request itself goes out uncut,
  // as the size limit applies to what is stored.
  EXPECT_EQ(body["messages"][1]["content"], "m284");
  EXPECT_EQ(body["messages"][17]["content"], larga);
}

TEST_F(RouterTest, WebBranchRemovesPhrasesWithTheirOwnCase) {
  core::procesar_texto_usuario("busca en internet el clima", core::MODO_NORMAL, nullptr);
  // The question is the last line of the input, so the text after the last newline is compared.
  // Without a newline rfind gives npos, and npos + 1 wraps to 0, which would compare the whole
  // input.
  EXPECT_EQ(ultimo_input_web().substr(ultimo_input_web().rfind('\n') + 1), "el clima");
  EXPECT_TRUE(impreso("[WEB] usar_web=True | texto='busca en internet el clima'"));

  core::procesar_texto_usuario("Busca en internet el precio del dólar", core::MODO_NORMAL, nullptr);
  // With a capital letter the phrase still selects the web branch, but it is not removed from the
  // question: the detection ignores case and the removal does not.
  EXPECT_EQ(ultimo_input_web().substr(ultimo_input_web().rfind('\n') + 1), "Busca en internet el precio del dólar");
  const json body = *ai_.requests("/responses").back().json_body;
  EXPECT_EQ(body["tools"], json::parse(R"([{"type": "web_search"}])"));
  EXPECT_EQ(respuestas().back(), "Respuesta web de prueba.");
  // Two web turns, with a request and an answer each.
  EXPECT_EQ(core::historial_chat.size(), 4u);
  EXPECT_TRUE(impreso("--- Fin de turno de KELO (web) ---"));
}

TEST_F(RouterTest, LackOfDataAnswerFallsBackToTheWeb) {
  ai_.push_chat("Lo siento, no tengo acceso a datos en tiempo real.");
  // The answer arrives in two pieces, which must be joined before anything is published.
  ai_.push_response({"El dólar ", "está a 3,7 soles."});
  core::procesar_texto_usuario("¿a cuánto está el dólar hoy?", core::MODO_NORMAL, nullptr);
  EXPECT_TRUE(impreso("🌐 (Micrófono) La respuesta indica falta de datos en tiempo real; buscando en internet..."));
  // The first reply is dropped without being published or left as the last history entry; the user
  // gets one response, the one from the web.
  EXPECT_EQ(respuestas(), (std::vector<std::string>{"El dólar está a 3,7 soles."}));
  EXPECT_EQ(core::historial_chat.back().content, "El dólar está a 3,7 soles.");
}

TEST_F(RouterTest, WebFailureGivesTheFixedApology) {
  // A failure of the web search is handled inside the router and becomes a spoken sentence. A
  // failure of the chat service is thrown to the caller instead, as a later test checks.
  ai_.push_error(kelo::fakes::kResponses, kelo::fakes::FakeError::server_error());
  core::procesar_texto_usuario("consulta en internet noticias", core::MODO_NORMAL, nullptr);
  EXPECT_EQ(respuestas().back(),
            "Intenté buscar en internet pero hubo un problema con la búsqueda. Vuelve a intentarlo más tarde o "
            "pregúntame sin usar internet.");
}

TEST_F(RouterTest, DocumentModes) {
  // No document index: documents-only says so and never asks the web; "docs" falls back.
  ai_.push_chat("Lo siento, no tengo acceso a datos en tiempo real.");
  core::procesar_texto_usuario("¿cuánto vale el dólar?", core::MODO_DOCS_ONLY, nullptr);
  EXPECT_EQ(respuestas().back(), "No está en los documentos.");
  EXPECT_EQ(ai_.count("/responses"), 0u);

  ai_.push_chat("Respuesta general.");
  core::procesar_texto_usuario("¿quién es Ana?", core::MODO_DOCS, nullptr);
  EXPECT_EQ(respuestas().back(), "Respuesta general.");
  EXPECT_TRUE(impreso("ℹ️ Documentos no aportan información útil. Usando conocimiento general."));

  // A document answer that admits it found nothing counts as none in "docs" mode.
  core::instalar_indice_documentos(std::make_shared<IndicePrueba>([](const std::string&, const std::string&) {
    return std::optional<std::string>("  No está en los documentos.");
  }));
  ai_.push_chat("General otra vez.");
  // The index answer starts with two spaces and is still recognised as "nothing found", so the
  // router goes on to general knowledge.
  core::procesar_texto_usuario("¿y Luis?", core::MODO_DOCS, nullptr);
  EXPECT_EQ(respuestas().back(), "General otra vez.");
  core::procesar_texto_usuario("¿y Luis?", core::MODO_DOCS_ONLY, nullptr);
  // In documents-only mode there is nothing to fall back on, so the same index answer goes out as
  // it came, leading spaces included.
  EXPECT_EQ(respuestas().back(), "  No está en los documentos.");
}

TEST_F(RouterTest, ShortConfirmationReusesTheLastQuestionForTheSearch) {
  std::vector<std::pair<std::string, std::string>> vistas;
  core::instalar_indice_documentos(std::make_shared<IndicePrueba>(
      [&](const std::string& p, const std::string& c) {
        // The index receives two texts: what the user said and what to search for. They differ
        // when the user merely confirms.
        vistas.emplace_back(p, c);
        return std::optional<std::string>("Según el contrato, 30 días.");
      },
      [](const std::string& t) { return t == "sí"; }));
  core::procesar_texto_usuario("¿Qué dice el contrato sobre las vacaciones?", core::MODO_DOCS, nullptr);
  core::procesar_texto_usuario("sí", core::MODO_DOCS, nullptr);
  ASSERT_EQ(vistas.size(), 2u);
  // The second turn says "sí", which would find nothing useful by itself. The question passed on
  // is still "sí", but the search text is the earlier request.
  EXPECT_EQ(vistas[1].first, "sí");
  EXPECT_EQ(vistas[1].second, "¿Qué dice el contrato sobre las vacaciones?");
}

TEST_F(RouterTest, FailingChatServiceReachesTheCallerWithTheApiMessage) {
  ai_.push_error(kelo::fakes::kChat, kelo::fakes::FakeError::invalid_api_key());
  try {
    core::procesar_texto_usuario("hola", core::MODO_NORMAL, nullptr);
    FAIL() << "expected an error";
  } catch (const conv::ErrorOpenAI& e) {
    EXPECT_EQ(e.status, 401);
    EXPECT_NE(std::string(e.what()).find("Incorrect API key"), std::string::npos) << e.what();
  }
  // The failed turn leaves no entry behind, not even the request, so the next turn does not send a
  // question without an answer.
  EXPECT_TRUE(core::historial_chat.empty());
}

TEST_F(RouterTest, LocalStepsAndTheirOrder) {
  // Show-last right after start.
  core::procesar_texto_usuario("Muéstramelo", core::MODO_NORMAL, nullptr);
  EXPECT_EQ(respuestas().back(), "No tengo una respuesta reciente.");
  // With nothing to show, the turn goes from "pensando" straight to "inactivo", without
  // "hablando".
  EXPECT_EQ(estados(), (std::vector<std::string>{"pensando", "inactivo"}));

  // A reminder handler comes before the web branch.
  std::vector<std::string> tomadas;
  // The request contains "internet" on purpose: the reminder step must take it before the web
  // branch sees that word, which the zero count of web requests confirms below. The turn did not
  // come from a chat, so the handler finds no chat id.
  core::registrar_habilidad({.nombre = "nuevo_recordatorio", .manejar = [&](const core::Solicitud& p) {
                               tomadas.push_back(p.texto);
                               EXPECT_FALSE(p.ctx.chat_id);
                               return std::optional<std::string>("Listo.");
                             }});
  core::procesar_texto_usuario("Recuérdame pagar el internet mañana", core::MODO_NORMAL, nullptr);
  EXPECT_EQ(tomadas, (std::vector<std::string>{"Recuérdame pagar el internet mañana"}));
  EXPECT_EQ(respuestas().back(), "Listo.");
  EXPECT_EQ(ai_.count("/responses"), 0u);
  // The handler above refers to a vector local to this test, so the name is registered again with
  // no handler as soon as that part is done.
  core::registrar_habilidad({.nombre = "nuevo_recordatorio"});

  // Blank requests do nothing at all.
  size_t antes = publicados_.size();
  core::procesar_texto_usuario("   ", core::MODO_NORMAL, nullptr);
  // Not even a status is published, so a blank request never shows "pensando".
  EXPECT_EQ(publicados_.size(), antes);

  // Printing without anything to print.
  core::procesar_texto_usuario("imprímelo", core::MODO_NORMAL, nullptr);
  // "Listo." was delivered a moment ago, yet there is nothing to print: the reply of a skill does
  // not count as the last useful answer.
  EXPECT_EQ(respuestas().back(), "Por ahora no tengo ninguna respuesta reciente para imprimir.");
  core::procesar_texto_usuario("imprímelo otra vez", core::MODO_NORMAL, nullptr);
  EXPECT_EQ(respuestas().back(), "Por ahora no tengo ningún documento reciente para reimprimir.");
}

TEST_F(RouterTest, MusicWordsAreSubstrings) {
  std::vector<std::string> llamadas;
  core::instalar_musica(std::make_shared<MusicaAnotada>(llamadas));
  core::instalar_otros_reproductores(std::make_shared<OtrosAnotados>(llamadas));
  core::procesar_texto_usuario("pon la siguiente", core::MODO_NORMAL, nullptr);
  EXPECT_EQ(respuestas().back(), "Reproduciendo la siguiente pista.");
  core::procesar_texto_usuario("Resume este texto", core::MODO_NORMAL, nullptr);
  // "Resume" counts as a music command in this short text, while "resume el contrato en dos
  // frases" goes to the model in a later test. Check both when changing the matching.
  EXPECT_EQ(respuestas().back(), "Continuando la música.");
  core::procesar_texto_usuario("Pausa la música", core::MODO_NORMAL, nullptr);
  EXPECT_EQ(respuestas().back(), "Música en pausa.");
  // Both doubles write to this list. Moving to the next track also cancels the pending resume of
  // the other players, so that they do not start over it; this double does not override
  // vlc_activo, and here the resume request goes to the other players.
  EXPECT_EQ(llamadas, (std::vector<std::string>{"siguiente", "cancelar", "reanudar", "pausa"}));
  core::procesar_texto_usuario("pon rock", core::MODO_NORMAL, nullptr);
  // The music double overrides no search method, so neither a folder nor a song is found and the
  // router says so.
  EXPECT_EQ(respuestas().back(), "No encontré ninguna canción ni carpeta de música que coincida con lo que pediste.");
}

// A skill registered before the music step takes its requests from it; unregistered,
// the same request is a music request again.
TEST_F(RouterTest, ASkillRegisteredBeforeTheMusicTakesItsRequests) {
  std::vector<std::string> llamadas;
  core::instalar_musica(std::make_shared<MusicaAnotada>(llamadas));
  // It starts with "pon", so the music step claims it until a skill is placed ahead. The same text
  // is sent twice to show that the registration alone changes who answers.
  const char* pedido = "pon un temporizador de 10 minutos";
  core::procesar_texto_usuario(pedido, core::MODO_NORMAL, nullptr);
  EXPECT_EQ(respuestas().back(), "No encontré ninguna canción ni carpeta de música que coincida con lo que pediste.");

  std::vector<std::string> tomadas;
  core::registrar_habilidad({.nombre = "temporizadores",
                             .manejar =
                                 [&](const core::Solicitud& p) {
                                   tomadas.push_back(p.texto);
                                   return core::Respuesta("Temporizador de 10 minutos en marcha.");
                                 },
                             .antes_de = "musica",
                             .etiqueta_voz = "temporizador"});
  core::procesar_texto_usuario(pedido, core::MODO_NORMAL, nullptr);
  EXPECT_EQ(tomadas, (std::vector<std::string>{pedido}));
  EXPECT_EQ(respuestas().back(), "Temporizador de 10 minutos en marcha.");
  EXPECT_TRUE(impreso("💬 KELO (local): Temporizador de 10 minutos en marcha."));
  // Covers both turns: neither the music step nor the skill asked the model.
  EXPECT_EQ(ai_.count("/chat/completions"), 0u);
}

// A question that holds a music word is a question: it reaches the model as it was
// asked and the music is left alone; the same words as commands still drive it.
TEST_F(RouterTest, QuestionsWithAMusicWordReachTheModel) {
  std::vector<std::string> llamadas;
  core::instalar_musica(std::make_shared<MusicaAnotada>(llamadas));
  core::instalar_otros_reproductores(std::make_shared<OtrosAnotados>(llamadas));
  // One answer is queued per question; the memory request that follows finds the queue empty and
  // gets this default, an empty JSON object that changes nothing.
  ai_.set_default_chat("{}");  // the memory model finds nothing to keep
  for (const char* pregunta :
       {"¿cuál es el siguiente festivo?", "resume el contrato en dos frases", "¿qué sigue después del invierno?",
        "¿cómo detengo una fuga de agua?", "¿qué significa stop en inglés?"}) {
    SCOPED_TRACE(pregunta);
    ai_.push_chat("Respuesta del modelo.");
    // Counted before the turn, so it is the index of the turn's first request, the answer; the
    // memory request comes after it.
    size_t antes = ai_.requests("/chat/completions").size();
    core::procesar_texto_usuario(pregunta, core::MODO_NORMAL, nullptr);
    // Without this wait, a late memory request could take the answer queued for the next question,
    // or arrive after the next count and shift the index.
    core::esperar_memoria_al_dia();
    EXPECT_EQ(respuestas().back(), "Respuesta del modelo.");
    auto chats = ai_.requests("/chat/completions");
    ASSERT_GT(chats.size(), antes);
    EXPECT_EQ((*chats[antes].json_body)["messages"].back()["content"], pregunta);
  }
  // After each answer the other players are resumed, as after any answer.
  EXPECT_EQ(llamadas, std::vector<std::string>(5, "reanudar"));
  llamadas.clear();
  core::procesar_texto_usuario("pausa la música", core::MODO_NORMAL, nullptr);
  core::procesar_texto_usuario("siguiente", core::MODO_NORMAL, nullptr);
  // Pausing goes to the other players. A bare "siguiente" drives the player and then cancels their
  // pending resume.
  EXPECT_EQ(llamadas, (std::vector<std::string>{"pausa", "siguiente", "cancelar"}));
}

// A typed or MQTT turn pauses the other players on a worker beside the turn. A music
// request must let that pause end before it drives the player: a late pause would
// otherwise find the music the request just started and leave it paused.
TEST_F(RouterTest, MusicRequestsLetThePauseUnderWayEndBeforeTouchingThePlayer) {
  std::vector<std::string> llamadas;
  struct Musica : core::Musica {
    std::vector<std::string>& llamadas;
    explicit Musica(std::vector<std::string>& l) : llamadas(l) {}
    std::optional<core::AccionMusica> pedido_musica(const std::string& t) override {
      return kelo::musica_kelo::accion_musica(t);
    }
    // Finds a folder just for texts with "rock", while the song search below matches any text.
    // "pon música de rock" therefore gives "carpeta" only if folders are searched first, and "pon
    // la nana" falls through to the song.
    std::optional<core::ElementoMusica> buscar_carpeta_por_texto(const std::string& t) override {
      if (t.find("rock") == std::string::npos) return std::nullopt;
      return core::ElementoMusica{"Rock", "/musica/Rock"};
    }
    bool reproducir_carpeta(const core::ElementoMusica&) override {
      llamadas.push_back("carpeta");
      return true;
    }
    std::optional<core::ElementoMusica> buscar_cancion_por_texto(const std::string&) override {
      return core::ElementoMusica{"Nana", "/musica/nana.mp3"};
    }
    bool reproducir_cancion(const core::ElementoMusica&) override {
      llamadas.push_back("cancion");
      return true;
    }
    bool siguiente_musica() override {
      llamadas.push_back("siguiente");
      return true;
    }
    // With the player reported as active, a resume request is expected at continuar_musica_vlc and
    // not at the other players.
    bool vlc_activo() override { return true; }
    bool continuar_musica_vlc() override {
      llamadas.push_back("continuar");
      return true;
    }
  };
  // reanudar_musica_externa is not overridden here, so a call to it would leave no mark in the
  // list.
  struct Otros : core::OtrosReproductores {
    std::vector<std::string>& llamadas;
    explicit Otros(std::vector<std::string>& l) : llamadas(l) {}
    void esperar_pausa_en_curso() override { llamadas.push_back("esperar"); }
    void pausar_musica_externa() override { llamadas.push_back("pausa"); }
    void cancelar_reanudacion_musica() override { llamadas.push_back("cancelar"); }
  };
  core::instalar_musica(std::make_shared<Musica>(llamadas));
  core::instalar_otros_reproductores(std::make_shared<Otros>(llamadas));
  struct Caso {
    const char* pedido;
    std::vector<std::string> llamadas;
  };
  // "esperar" heads each expected list, the pause request included: the router waits before it
  // knows which player method it will call. Starting a folder or a song ends by cancelling the
  // resume of the other players; "siguiente canción" ends with "continuar" instead.
  const Caso casos[] = {
      {"pon música de rock", {"esperar", "carpeta", "cancelar"}},
      {"pon la nana", {"esperar", "cancion", "cancelar"}},
      {"siguiente canción", {"esperar", "siguiente", "continuar"}},
      {"reanuda la música", {"esperar", "continuar"}},
      {"pausa la música", {"esperar", "pausa"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pedido);
    // The doubles keep a reference to this vector, so it is emptied between cases and not
    // replaced.
    llamadas.clear();
    core::procesar_texto_usuario(c.pedido, core::MODO_NORMAL, nullptr);
    EXPECT_EQ(llamadas, c.llamadas);
  }
}

TEST_F(RouterTest, DocumentSuffixSentences) {
  // The four flags say, in order, whether a document was asked for, whether printing was asked
  // for, whether the file was saved and whether it was sent to the printer. If saving failed, the
  // sentence speaks of saving and leaves the printer aside.
  EXPECT_EQ(core::frase_documento(false, false, false, false), "");
  EXPECT_EQ(core::frase_documento(true, false, true, false),
            "También he creado un archivo con esta información en tu carpeta de Descargas.");
  EXPECT_EQ(core::frase_documento(true, false, false, false),
            "Intenté crear un archivo con esta información, pero hubo un problema al guardarlo.");
  EXPECT_EQ(core::frase_documento(true, true, true, true),
            "He creado un archivo con esta información en tu carpeta de Descargas y lo he enviado a imprimir.");
  EXPECT_EQ(core::frase_documento(true, true, true, false),
            "He creado un archivo con esta información en tu carpeta de Descargas, pero hubo un problema al "
            "enviarlo a imprimir.");
  EXPECT_EQ(core::frase_documento(true, true, false, false),
            "Intenté crear e imprimir un archivo con esta información, pero hubo un problema al guardarlo.");
  // A folder of another name is named as it is.
  EXPECT_EQ(core::frase_documento(true, false, true, false, "Downloads"),
            "También he creado un archivo con esta información en tu carpeta Downloads.");
  EXPECT_EQ(core::frase_documento(true, true, true, true, "Downloads"),
            "He creado un archivo con esta información en tu carpeta Downloads y lo he enviado a imprimir.");
  EXPECT_EQ(core::frase_documento(true, true, true, false, "Downloads"),
            "He creado un archivo con esta información en tu carpeta Downloads, pero hubo un problema al enviarlo a "
            "imprimir.");
  EXPECT_EQ(core::frase_documento(true, true, false, false, "Downloads"),
            "Intenté crear e imprimir un archivo con esta información, pero hubo un problema al guardarlo.");

  // The spoken text carries the sentence; the window, the history and the last answer do not.
  std::string hablado;
  // The tuple holds the request without its document order, then the create flag and the print
  // flag. A path that is not empty tells the router that the file was saved, which leads to the
  // "También he creado" sentence.
  struct Documentos : core::DocumentosRespuesta {
    std::tuple<std::string, bool, bool> procesar_comandos_documento(const std::string&) override {
      return {"con la receta del pan", true, false};
    }
    std::string guardar_respuesta_en_documento(const std::string&) override { return "/tmp/KELO_x.txt"; }
  };
  struct Voz : core::Voz {
    std::string& hablado;
    explicit Voz(std::string& h) : hablado(h) {}
    void hablar_con_boton(const std::string& t, const kelo::serial_utils::SerialPtr&) override { hablado = t; }
  };
  core::instalar_documentos_respuesta(std::make_shared<Documentos>());
  core::instalar_voz(std::make_shared<Voz>(hablado));
  ai_.push_chat("Harina y agua.");
  core::procesar_texto_usuario("Crea un documento con la receta del pan", core::MODO_NORMAL, nullptr);
  // The model is asked the cleaned text, so it does not try to answer the order to create a file.
  EXPECT_EQ((*ai_.requests("/chat/completions")[0].json_body)["messages"].back()["content"], "con la receta del pan");
  EXPECT_EQ(respuestas().back(), "Harina y agua.");
  // The sentence about the file is added after a blank line, and to the spoken text alone.
  EXPECT_EQ(hablado, "Harina y agua.\n\nTambién he creado un archivo con esta información en tu carpeta de Descargas.");
  EXPECT_EQ(core::ultima_respuesta_util, "Harina y agua.");
  EXPECT_EQ(core::ultima_ruta_creada, "/tmp/KELO_x.txt");
}

}  // namespace

namespace {

TEST_F(RouterTest, MemoryModelIsSkippedForSaveOrdersAndFencedRepliesChangeNothing) {
  // This skill returns an empty optional, which means that it declines: the request goes on to the
  // general answer, and the test can look at the memory step after it.
  core::registrar_habilidad(
      {.nombre = "nota_simple", .manejar = [](const core::Solicitud&) { return std::optional<std::string>(); }});
  auto antes = core::memoria;
  // A save order never reaches the memory model: one chat request (the answer) only.
  ai_.push_chat("Anotado en la conversación.");
  core::procesar_texto_usuario("anota que le debo 50 a Luis", core::MODO_NORMAL, nullptr);
  EXPECT_EQ(ai_.count("/chat/completions"), 1u);

  ai_.push_chat("Vale.");
  // The JSON inside the fence is valid and would change the name if the fence were stripped. It
  // must be rejected as it stands.
  ai_.push_chat("```json\n{\"personal\": {\"nombre\": \"Otro\"}}\n```");
  core::procesar_texto_usuario("nota: compra pan", core::MODO_NORMAL, nullptr);
  core::esperar_memoria_al_dia();
  // One request from the save order and two from the "nota:" turn, answer and memory. Counted
  // after the wait, the total would also reveal a late memory request from the first turn.
  EXPECT_EQ(ai_.count("/chat/completions"), 3u);
  EXPECT_TRUE(impreso("⚠️ Módulo de memoria devolvió JSON inválido."));
  EXPECT_EQ(core::memoria, antes);
}

// The API's status first, then its error code or type (either may be null).
TEST(ClasesDeFallo, StatusCodeAndTypeGiveTheSentence) {
  const std::string generica = "Lo siento.";
  struct Caso {
    long status;
    std::string code, type;
    std::string frase;
  };
  // Status 429 has two meanings: an exhausted balance when the code or the type says
  // insufficient_quota, too many requests otherwise. Status 0 stands for a call that got no HTTP
  // answer. The other statuses listed, 400, 404, 500 and 503, keep the caller's generic sentence
  // whatever their code.
  const std::vector<Caso> casos = {
      {401, "invalid_api_key", "invalid_request_error", conv::FRASE_CLAVE_RECHAZADA},
      {403, "", "", conv::FRASE_CLAVE_RECHAZADA},
      {429, "insufficient_quota", "insufficient_quota", conv::FRASE_SALDO_AGOTADO},
      {429, "", "insufficient_quota", conv::FRASE_SALDO_AGOTADO},
      {429, "rate_limit_exceeded", "requests", conv::FRASE_LIMITE_PETICIONES},
      {429, "", "", conv::FRASE_LIMITE_PETICIONES},
      {0, "", "", conv::FRASE_SIN_CONEXION},
      {500, "", "server_error", generica},
      {503, "", "", generica},
      {400, "unsupported_parameter", "invalid_request_error", generica},
      {404, "model_not_found", "invalid_request_error", generica},
  };
  for (const auto& c : casos) {
    conv::ErrorOpenAI e("x", c.status, c.code, c.type);
    EXPECT_EQ(conv::aviso_de_fallo(e, generica).frase, c.frase) << c.status << " " << c.code << " " << c.type;
    // The two functions have to agree: a failure has its own sentence exactly when aviso_de_fallo
    // does not return the generic one.
    EXPECT_EQ(conv::fallo_con_frase_propia(e), c.frase != generica) << c.status;
  }
  // An exception that is not an ErrorOpenAI has no status to go by, so it gets the generic
  // sentence.
  EXPECT_EQ(conv::aviso_de_fallo(std::runtime_error("disco lleno"), generica).frase, generica);
  EXPECT_FALSE(conv::fallo_con_frase_propia(std::runtime_error("disco lleno")));
}

}  // namespace
