// The bot loop: dispatch of one update through the chain, and the polling loop with its
// probe, back-off and offset, with the sleeps observed through the timing seam.
#include "kelo/telegram/bucle.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/instalar/musica_kelo.h"
#include "kelo/core/config.h"
#include "kelo/core/memoria_diferida.h"
#include "kelo/telegram/audio.h"
#include "unit/telegram/servicios.h"

namespace kelo::telegram {
namespace {

using test_tg::ConServicios;

// A loopback port that nothing listens on.
int puerto_cerrado() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which makes the kernel pick a free one at bind.
  // getsockname then reads which port it was, and closing the socket without listen means a
  // connection there is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Fixture for the handling of a single update. A case queues answers in the ai double or registers
// handlers, passes one update to procesar, and then checks what reached the tg double, the console
// and the histories. Sent messages pile up during a case, so later counts include the earlier
// replies.
class Despacho : public ConServicios {
 protected:
  // The date skill answers as the case says (no handler: absent).
  static void fecha(core::Manejador m) { core::registrar_habilidad({.nombre = "fecha", .manejar = std::move(m)}); }
  // Builds the smallest text update. Chat 42 is the one these cases expect to be answered; another
  // id, such as 7, is refused.
  util::json texto(const std::string& t, int64_t chat = 42) {
    return {{"update_id", 1}, {"message", {{"chat", {{"id", chat}}}, {"text", t}}}};
  }
  // The message, and the memory update it started once its reply was sent.
  void procesar(const util::json& u) {
    _procesar_update(u, *client);
    // Without this wait the background memory update could still be running, and the counts of
    // chat requests would depend on timing.
    core::esperar_memoria_al_dia();
  }
};

TEST_F(Despacho, TextoPermitidoRecibeTextoYAudioDelModelo) {
  ai.push_chat("Hola Ana, ¿en qué te ayudo?");
  // The outer spaces are part of the case: the console line and the stored history must both hold
  // the trimmed "hola".
  procesar(texto("  hola  "));
  EXPECT_EQ(textos_enviados("42"), (std::vector<std::string>{"Hola Ana, ¿en qué te ayudo?"}));
  ASSERT_EQ(tg.sent("sendAudio").size(), 1u);
  EXPECT_EQ(tg.sent("sendAudio")[0].chat_id, "42");
  EXPECT_EQ(consola.contar("💬 Mensaje desde Telegram: hola"), 1u);
  // The histories are shared with other threads, so they are read under their lock.
  std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
  ASSERT_EQ(core::historial_chat.size(), 2u);
  EXPECT_EQ(core::historial_chat[0].content, "hola");
  EXPECT_EQ(core::historial_chat[1].role, "assistant");
  // The same reply is kept in two histories with different role names: "assistant" in
  // historial_chat and "asistente" in historial_simple.
  EXPECT_EQ(core::historial_simple[1],
            (std::pair<std::string, std::string>{"asistente", "Hola Ana, ¿en qué te ayudo?"}));
  // the general answer and the memory update
  EXPECT_EQ(ai.requests("/chat/completions").size(), 2u);
}

TEST_F(Despacho, ChatNoPermitidoNoRecibeNadaNiSeGuarda) {
  procesar(texto("hola", 7));
  // A refused chat gets no reply at all, not even a refusal, and its text does not reach the
  // model. The console line is the sole trace.
  EXPECT_TRUE(tg.sent().empty());
  EXPECT_EQ(consola.contar("🔒 Telegram: chat no autorizado (7)."), 1u);
  EXPECT_TRUE(ai.requests().empty());

  // no allowed chats and no owner: everybody is refused and nothing is learned
  test_tg::ajustes(tg.token());
  procesar(texto("hola", 42));
  EXPECT_EQ(consola.contar("🔒 Telegram: chat no autorizado (42)."), 1u);
  // Being refused must not make chat 42 the owner: neither the settings in memory nor config.json
  // may change.
  EXPECT_FALSE(core::ajustes_telegram().telegram_chat_id);
  EXPECT_TRUE(core::ajustes_telegram().telegram_allowed_chat_ids.empty());
  EXPECT_FALSE(std::filesystem::exists(base.ruta() / "config.json"));
}

TEST_F(Despacho, PrimerChatPermitidoSeVuelveElDueno) {
  fecha([](const core::Solicitud&) { return std::optional<std::string>("Hoy es lunes."); });
  procesar(texto("qué día es hoy", 42));
  // The new owner is stored twice, in the live settings and in the configuration that is loaded
  // from disk, so it holds after a restart.
  EXPECT_EQ(core::ajustes_telegram().telegram_chat_id, "42");
  EXPECT_EQ(core::cargar_config()["TELEGRAM_CHAT_ID"], "42");
  EXPECT_EQ(consola.contar("📲 TELEGRAM_CHAT_ID detectado automáticamente: 42"), 1u);
}

TEST_F(Despacho, MensajeEditadoSeAtiendeIgual) {
  // The handler echoes the text and chat id it was given, so the reply itself proves that an
  // edited message fills the request like a new one.
  fecha([](const core::Solicitud& p) {
    return std::optional<std::string>("fecha para " + p.texto + " de " + p.ctx.chat_id.value_or("nadie"));
  });
  procesar({{"update_id", 3}, {"edited_message", {{"chat", {{"id", 42}}}, {"text", "corregido"}}}});
  EXPECT_EQ(textos_enviados(), (std::vector<std::string>{"fecha para corregido de 42"}));
  EXPECT_EQ(tg.sent("sendAudio").size(), 1u);
  // A reply from a local handler makes no chat request, so it starts no memory update through the
  // model either. Compare the two requests of a message that the model answers.
  EXPECT_TRUE(ai.requests("/chat/completions").empty());
}

TEST_F(Despacho, OrdenDeLaCadenaYRespuestaDeDocumentos) {
  std::vector<std::string> llamados;
  // Makes a handler that notes its name and returns r. With the default nullopt it declines, and
  // the chain moves on to the next one. The list is captured by reference, but nombre and r by
  // copy, because the handler outlives this call.
  auto anota = [&](const char* nombre, std::optional<std::string> r = std::nullopt) {
    return [&llamados, nombre, r](const core::Solicitud& p) {
      EXPECT_EQ(p.ctx.chat_id, "42");
      llamados.push_back(nombre);
      return r;
    };
  };
  for (const auto& [habilidad, nombre] :
       std::vector<std::pair<std::string, const char*>>{{"fecha", "fecha"},
                                                        {"admin_recordatorios", "admin"},
                                                        {"confirmacion_recordatorio", "confirmacion"},
                                                        {"nuevo_recordatorio", "recordatorio"},
                                                        {"nota_simple", "nota_simple"},
                                                        {"nota_inteligente", "nota_pro"},
                                                        {"dispositivo_wifi", "wifi"}})
    core::registrar_habilidad({.nombre = habilidad, .manejar = anota(nombre)});
  // The music player, the documents and the answer documents note when they are asked.
  struct Anotador : core::Musica, core::IndiceDocumentos, core::DocumentosRespuesta {
    // The same list the handlers write to, so calls to skills, music and documents can be compared
    // in a single order.
    std::vector<std::string>& llamados;
    explicit Anotador(std::vector<std::string>& l) : llamados(l) {}
    std::optional<core::AccionMusica> pedido_musica(const std::string&) override {
      llamados.push_back("musica");
      return std::nullopt;
    }
    std::optional<std::string> responder_desde_documentos(const std::string& p, const std::string& q,
                                                          const core::HistorialSimple&) override {
      // Both arguments are the cleaned question that procesar_comandos_documento returned, not the
      // message "crea un documento con el contrato".
      EXPECT_EQ(p, "el contrato");
      EXPECT_EQ(q, "el contrato");
      llamados.push_back("documentos");
      return "Según tu contrato, son 15 días.";
    }
    std::tuple<std::string, bool, bool> procesar_comandos_documento(const std::string&) override {
      llamados.push_back("comandos_documento");
      // The first value is the question without its document command. The true that follows goes
      // with the file creation checked below.
      return {"el contrato", true, false};
    }
    std::string guardar_respuesta_en_documento(const std::string& r) override {
      // The file is written from the bare answer, before the sentence about the Descargas folder
      // is added for the chat.
      EXPECT_EQ(r, "Según tu contrato, son 15 días.");
      return "/descargas/respuesta.docx";
    }
  };
  auto anotador = std::make_shared<Anotador>(llamados);
  core::instalar_musica(anotador);
  core::instalar_indice_documentos(anotador);
  core::instalar_documentos_respuesta(anotador);
  procesar(texto("crea un documento con el contrato"));
  // Every stage before the documents declines, so each one is noted once. The documents answer,
  // which ends the chain before the model is asked for a reply.
  EXPECT_EQ(llamados, (std::vector<std::string>{"fecha", "admin", "confirmacion", "recordatorio", "nota_simple",
                                                "nota_pro", "wifi", "musica", "comandos_documento", "documentos"}));
  EXPECT_EQ(textos_enviados(),
            (std::vector<std::string>{"Según tu contrato, son 15 días.\n\nTambién he creado un archivo "
                                      "con esta información en tu carpeta de Descargas."}));
  // The path is remembered after the reply so that later requests can refer to the last file
  // created.
  EXPECT_EQ(core::ultima_ruta_creada, "/descargas/respuesta.docx");
  // only the memory update asked the chat model
  EXPECT_EQ(ai.requests("/chat/completions").size(), 1u);
}

TEST_F(Despacho, SinDatosDeDocumentosUsaGeneralYLaWeb) {
  struct Indice : core::IndiceDocumentos {
    std::optional<std::string> responder_desde_documentos(const std::string&, const std::string&,
                                                          const core::HistorialSimple&) override {
      // An answer of this kind counts as no data even with spaces around it, so the chain goes on
      // to the general model.
      return "  No está en los documentos. ";
    }
  };
  core::instalar_indice_documentos(std::make_shared<Indice>());
  // The first model answer admits it has no live data, which triggers the web search; the answer
  // queued next stands for that search. The chat receives the second text alone.
  ai.push_chat("Lo siento, no tengo acceso a internet en tiempo real.");
  ai.push_response({"El dólar está en 17.10 pesos."});
  procesar(texto("precio del dólar"));
  EXPECT_EQ(consola.contar("🌐 (Telegram) La respuesta indica falta de datos en tiempo real; buscando en internet..."),
            1u);
  EXPECT_EQ(textos_enviados(), (std::vector<std::string>{"El dólar está en 17.10 pesos."}));
  EXPECT_EQ(consola.contar("🖼️ [DEBUG] No se encontraron imágenes relacionadas para esta consulta."), 1u);
}

TEST_F(Despacho, RespuestaDelModeloTraeImagenesRelacionadas) {
  std::filesystem::create_directories(base.ruta() / "imagenes");
  std::ofstream(base.ruta() / "imagenes" / "img_1_perro1.jpg", std::ios::binary) << test_tg::jpeg();
  util::json idx = util::json::array();
  // Three index entries share a matching description, but they differ on disk: the first file
  // exists, the second was not created, and the third points outside the image folder.
  for (const char* a : {"img_1_perro1.jpg", "img_2_borrada.jpg", "../config.json"})
    idx.push_back({{"archivo", a}, {"descripcion", "Mi perro en la playa"}, {"timestamp", 1}});
  // The question does not match this description, so the entry is passed over before its file is
  // looked for.
  idx.push_back({{"archivo", "img_3.jpg"}, {"descripcion", "el gato"}, {"timestamp", 3}});
  util::guardar_json(base.ruta() / "imagenes" / "imagenes_kelo.json", idx, 2);
  ai.push_chat("Tu perro se llama Toby.");
  procesar(texto("cuéntame de mi perro"));
  auto fotos = tg.sent("sendPhoto");
  ASSERT_EQ(fotos.size(), 1u);
  EXPECT_EQ(fotos[0].caption, "Imagen relacionada: Mi perro en la playa");
  EXPECT_EQ(fotos[0].chat_id, "42");
  // Two lines, one for img_2_borrada.jpg and one for ../config.json. The path outside the folder
  // is treated like a missing file and is not sent. img_3.jpg does not exist either, but it adds
  // no line because it was not a match.
  EXPECT_EQ(consola.contar("🖼️ [DEBUG] Imagen en índice pero no existe archivo: "), 2u) << consola.todo();

  // a local handler's reply brings no images
  fecha([](const core::Solicitud&) { return std::optional<std::string>("Hoy es lunes."); });
  procesar(texto("mi perro"));
  // Still 1, the photo from the first message, because the count covers the whole case.
  EXPECT_EQ(tg.sent("sendPhoto").size(), 1u);
}

TEST_F(Despacho, FalloDeUnManejadorSeAvisaYNoRetieneElCerrojo) {
  // The exception must stop inside _procesar_update: its text goes to the console and the chat
  // gets the fixed internal error sentence.
  fecha([](const core::Solicitud&) -> std::optional<std::string> { throw std::runtime_error("reloj roto"); });
  procesar(texto("qué día es"));
  EXPECT_EQ(consola.contar("⚠️ Error atendiendo un mensaje de Telegram: reloj roto"), 1u);
  EXPECT_EQ(textos_enviados(), (std::vector<std::string>{MSG_ERROR_INTERNO}));
  std::atomic<bool> libre{false};
  // The check needs another thread. The lock is recursive, so try_lock on this thread would
  // succeed even if the failed message had left it held.
  std::thread([&] {
    libre = core::historial_lock.try_lock();
    if (libre) core::historial_lock.unlock();
  }).join();
  EXPECT_TRUE(libre);

  // the chat service failing is told the same way
  fecha(nullptr);
  // With the date handler removed the message goes down to the model, whose queued error must end
  // in the same sentence.
  ai.push_error(fakes::kChat, fakes::FakeError::server_error());
  procesar(texto("hola"));
  EXPECT_EQ(textos_enviados().size(), 2u);
  EXPECT_EQ(textos_enviados().back(), MSG_ERROR_INTERNO);
}

TEST_F(Despacho, MensajesSinNadaQueAtenderYAudiosFallidos) {
  // An update with neither text, voice nor photo still gets a reply, but it does not cost a model
  // request.
  procesar({{"update_id", 5}, {"message", {{"chat", {{"id", 42}}}, {"sticker", {{"file_id", "S"}}}}}});
  EXPECT_EQ(textos_enviados(), (std::vector<std::string>{MSG_SIN_CONTENIDO}));
  EXPECT_TRUE(ai.requests("/chat/completions").empty());

  // a note whose transcription is empty gets the default reason, as text only
  ai.push_transcription("");
  std::string mp3 = test_tg::nota_de_voz("", "mp3");
  procesar({{"update_id", 6},
            {"message",
             {{"chat", {{"id", 42}}},
              {"voice", {{"file_id", tg.add_file(mp3, "voice/file_1.mp3")}, {"mime_type", "audio/mpeg"}}}}}});
  EXPECT_EQ(textos_enviados().back(), "No pude transcribir el audio. Intenta de nuevo.");

  // without ffmpeg an OGG note gets the ffmpeg sentence
  std::string path_anterior = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  // PATH points to a missing directory just around this call, so ffmpeg can't be found. It is
  // restored right after because the environment belongs to the whole process.
  procesar({{"update_id", 7},
            {"message", {{"chat", {{"id", 42}}}, {"voice", {{"file_id", tg.add_file("OggS", "voice/file_2.oga")}}}}}});
  ::setenv("PATH", path_anterior.c_str(), 1);
  EXPECT_EQ(textos_enviados().back(), MSG_FALTA_FFMPEG);
  EXPECT_EQ(tg.sent("sendAudio").size(), 1u);  // only the sticker reply
}

TEST_F(Despacho, NotaDeVozSeTranscribeYSeAtiende) {
  std::string ogg = test_tg::nota_de_voz("qué día es hoy");
  // Stops here if the voice note could not be produced, since the later checks would then fail for
  // an unrelated reason.
  ASSERT_FALSE(ogg.empty());
  ai.push_transcription("¿Qué día es hoy?");
  // Answers just the exact transcription, so the reply proves that the transcribed text, and not
  // something else, went down the chain.
  fecha([](const core::Solicitud& p) {
    return p.texto == "¿Qué día es hoy?" ? std::optional<std::string>("Hoy es lunes.") : std::nullopt;
  });
  procesar({{"update_id", 8},
            {"message", {{"chat", {{"id", 42}}}, {"voice", {{"file_id", tg.add_file(ogg, "voice/f.oga")}}}}}});
  EXPECT_EQ(textos_enviados(), (std::vector<std::string>{"Hoy es lunes."}));
  EXPECT_EQ(tg.sent("sendAudio").size(), 1u);
  // The downloaded note and whatever was made from it must be removed once the message is handled.
  EXPECT_TRUE(test_tg::archivos_en(base.ruta() / "telegram_audio").empty());
}

TEST_F(Despacho, FotoConLeyendaNoEsPeticionYEnvioDeArchivo) {
  ai.push_response({"null"});
  procesar({{"update_id", 9},
            {"message",
             {{"chat", {{"id", 42}}},
              {"caption", "mi perro en la playa"},
              {"photo", util::json::array({{{"file_id", tg.add_file(test_tg::jpeg(), "photos/p.jpg")}}})}}}});
  EXPECT_EQ(textos_enviados(),
            (std::vector<std::string>{"Listo, guardé la imagen con esa descripción en mis imágenes locales."}));
  // The caption describes the image and is stored with it. It is not taken as a question, so no
  // chat request is made.
  EXPECT_TRUE(ai.requests("/chat/completions").empty());

  std::filesystem::create_directories(base.ruta() / "documentos");
  // Two files share a name and differ in extension, so "la constancia en PDF" has to use both
  // parts of the request: the word finds the pair and the format picks the .pdf.
  std::ofstream(base.ruta() / "documentos" / "Constancia_fiscal.pdf") << "%PDF";
  std::ofstream(base.ruta() / "documentos" / "Constancia_fiscal.docx") << "PK";
  procesar(texto("Mándame la constancia en PDF", 42));
  auto docs = tg.sent("sendDocument");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].chat_id, "42");
  EXPECT_EQ(docs[0].file->filename, "Constancia_fiscal.pdf");
  EXPECT_EQ(docs[0].caption, "Archivo: Constancia_fiscal.pdf");
  EXPECT_EQ(textos_enviados().back(), "Listo. Te envié el archivo 'Constancia_fiscal.pdf'.");
}

TEST_F(Despacho, MusicaEImprimirOtraVez) {
  int pausas = 0;
  // A library with one song and no folder, and the other players counting pauses.
  struct Musica : core::Musica, core::OtrosReproductores {
    // A reference to the local counter of the case, so the pauses can be read after the double has
    // been handed over to the slots.
    int& pausas;
    explicit Musica(int& p) : pausas(p) {}
    std::optional<core::AccionMusica> pedido_musica(const std::string& t) override {
      // The real parser decides whether a text is a music request. Just the library and the
      // players are doubles.
      return musica_kelo::accion_musica(t);
    }
    std::optional<core::ElementoMusica> buscar_cancion_por_texto(const std::string&) override {
      // Returns this song for whatever text is searched, so the case checks the route and the
      // reply, not the search.
      return core::ElementoMusica{"Cielito lindo", "/m/c.mp3"};
    }
    bool reproducir_cancion(const core::ElementoMusica&) override { return true; }
    void pausar_musica_externa() override { ++pausas; }
  };
  auto musica = std::make_shared<Musica>(pausas);
  core::instalar_musica(musica);
  core::instalar_otros_reproductores(musica);
  procesar(texto("pausa la música"));
  procesar(texto("pon cielito lindo"));
  procesar(texto("imprímelo otra vez"));
  // One pause from three messages: asking for a song does not pause the other players here.
  EXPECT_EQ(pausas, 1);
  EXPECT_EQ(textos_enviados(),
            (std::vector<std::string>{"Música en pausa.", "Reproduciendo 'Cielito lindo' en tu computadora.",
                                      "Por ahora no tengo ningún documento reciente para reimprimir."}));

  // A question that holds a music word goes to the model.
  ai.push_chat("Después del invierno viene la primavera.");
  // "sigue" could be read as an order to the player. The text must be turned down by the parser
  // and reach the model, and the pause count must stay at 1.
  procesar(texto("¿qué sigue después del invierno?"));
  EXPECT_EQ(textos_enviados().back(), "Después del invierno viene la primavera.");
  EXPECT_EQ(pausas, 1);
}

// Fixture for the polling loop, which runs on the test's own thread. Sleeps are written to esperas
// and not slept, so waits of 120 seconds take no time and their exact sequence can be compared.
class Bucle : public ConServicios {
 protected:
  std::vector<double> esperas;
  // max_polls is compared with the total number of polls in the case, not in one run, so a second
  // run has to add the current total. The limit of 50 sleeps ends a loop that keeps sleeping
  // without polling, as it does while there is no internet.
  OpcionesBucle opciones(size_t max_polls) {
    OpcionesBucle op;
    op.long_poll_s = 0;
    op.dormir = [this](double s) { esperas.push_back(s); };
    op.continuar = [this, max_polls] { return tg.get_updates_calls() < max_polls && esperas.size() < 50; };
    return op;
  }
  void SetUp() override {
    // The base goes first because it starts the tg double, whose port is then used as the probe
    // address. The connectivity check so passes without a real network.
    ConServicios::SetUp();
    ::setenv("KELO_PROBE_ADDR", ("127.0.0.1:" + std::to_string(tg.port())).c_str(), 1);
  }
};

TEST_F(Bucle, EsperasCrecenHasta120YVuelvenA5) {
  // The wait doubles from 5 with each failure: 5, 10, 20, 40, 80. The next would be 160 and is
  // held at 120 for the remaining failures.
  for (int i = 0; i < 7; ++i) tg.push_error("getUpdates", 502, "Bad Gateway");
  tg.push_html_error("getUpdates");
  bucle_telegram(client, opciones(10));
  // seven status errors and an HTML 502, one good poll, then stop
  EXPECT_EQ(esperas, (std::vector<double>{5, 10, 20, 40, 80, 120, 120, 120}));
  // Eight equal lines: the HTML page is reported by its status like the others, not as a body that
  // could not be parsed.
  EXPECT_EQ(consola.contar("⚠️ Error getUpdates Telegram: 502"), 8u) << consola.todo();
  EXPECT_EQ(consola.contar("📲 Hilo de Telegram iniciado. Puedes hablar con KELO desde tu bot."), 1u);

  // esperas keeps growing across runs, so it is emptied to compare the next sequence from its
  // start.
  esperas.clear();
  tg.push_error("getUpdates", 409, "Conflict");
  tg.push_error("getUpdates", 409, "Conflict");
  // Four more polls: the two queued conflicts and two good ones, which add no sleep.
  bucle_telegram(client, opciones(tg.get_updates_calls() + 4));
  // 5 and 10 for the two failures, then a good poll resets to 5 for the next failure
  tg.push_error("getUpdates", 500, "x");
  bucle_telegram(client, opciones(tg.get_updates_calls() + 2));
  EXPECT_EQ(esperas, (std::vector<double>{5, 10, 5}));
}

TEST_F(Bucle, SinInternetUnaLineaPorCorteYSigueSinAviso) {
  ::setenv("KELO_PROBE_ADDR", ("127.0.0.1:" + std::to_string(puerto_cerrado())).c_str(), 1);
  OpcionesBucle op = opciones(2);
  op.pausa_sin_internet_s = 10;
  // Replaces the sleep of opciones with one that also brings the connection back: on the third
  // sleep the probe address moves from the closed port to the open one. That gives three equal
  // waits, since this pause does not grow like the one after errors.
  op.dormir = [this](double s) {
    esperas.push_back(s);
    if (esperas.size() == 3) ::setenv("KELO_PROBE_ADDR", ("127.0.0.1:" + std::to_string(tg.port())).c_str(), 1);
  };
  bucle_telegram(client, op);
  EXPECT_EQ(esperas, (std::vector<double>{10, 10, 10}));
  EXPECT_EQ(consola.contar("🌐 Sin internet. Telegram en pausa hasta que regrese la conexión..."), 1u);
  // Both polls come after the connection returns; while the probe fails, getUpdates is not called.
  EXPECT_EQ(tg.get_updates_calls(), 2u);
  // The start line and the single line for the outage. The return of the connection is not
  // announced.
  EXPECT_EQ(consola.lineas().size(), 2u) << consola.todo();
}

TEST_F(Bucle, OffsetConfirmaElLoteYCadaMensajeSeResponde) {
  core::registrar_habilidad({.nombre = "fecha", .manejar = [](const core::Solicitud& p) {
                               return std::optional<std::string>("ok " + p.texto);
                             }});
  tg.push_text(42, "uno");
  // An update with no message gets no reply, but it must not stop the batch: "dos" comes after it
  // and is still answered.
  tg.push_update({{"callback_query", {{"id", "x"}}}});
  int64_t ultimo = tg.push_text(42, "dos");
  bucle_telegram(client, opciones(2));
  EXPECT_EQ(textos_enviados(), (std::vector<std::string>{"ok uno", "ok dos"}));
  // The offset sent is one past the highest id handled, which tells Telegram that the whole batch
  // can be dropped.
  EXPECT_EQ(tg.confirmed_offset(), ultimo + 1);
  auto polls = tg.requests("/getUpdates");
  ASSERT_EQ(polls.size(), 2u);
  // With nothing handled yet the first poll sends no offset at all, rather than a zero.
  EXPECT_EQ(polls[0].query.count("offset"), 0u);
  EXPECT_EQ(polls[0].query.at("timeout"), "0");
  EXPECT_EQ(polls[1].query.at("offset"), std::to_string(ultimo + 1));
}

// A reply with nothing new to handle must not make the loop ask again at once. The
// service keeps giving the same reply; the loop's own sleeps are the clock, so in its
// first 10 seconds it may poll at most 3 times (today's spin polls without sleeping).
TEST_F(Bucle, RespuestaSinNadaNuevoNoHaceGirarElBucle) {
  core::registrar_habilidad({.nombre = "fecha", .manejar = [](const core::Solicitud& p) {
                               return std::optional<std::string>("ok " + p.texto);
                             }});
  // The id is taken as JSON, not as a number, so that a case can send it as the string "802".
  auto texto = [](const util::json& id, const std::string& t) {
    return util::json{{"update_id", id}, {"message", {{"chat", {{"id", 42}}}, {"text", t}}}};
  };
  auto lote = [](const util::json& a, const util::json& b) {
    util::json cuerpo = {{"ok", true}, {"result", util::json::array()}};
    cuerpo["result"].push_back(a);
    cuerpo["result"].push_back(b);
    return cuerpo.dump();
  };
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    std::vector<std::string> respuestas;  // handled once, whatever the number of polls
    std::string linea;
    // Offset expected in the second poll. It stays empty for the replies that hold no usable
    // update, where there is nothing to confirm.
    std::optional<std::string> segundo_offset;
  };
  // The first three bodies hold no list of updates. In the fourth, "uno" is answered and the
  // message with the text id "802" is dropped, yet the next offset is 803, so that id must still
  // move the offset or the update would come back. In the fifth, 901 comes twice, is answered
  // once, and gives 902.
  const Caso casos[] = {
      {"ok false",
       R"({"ok":false,"error_code":500,"description":"Internal Server Error"})",
       {},
       "⚠️ Excepción en polling de Telegram: Telegram respondió sin \"ok\": true (500): Internal Server Error",
       std::nullopt},
      {"sin result",
       R"({"ok":true})",
       {},
       "⚠️ Excepción en polling de Telegram: la respuesta no trae la lista \"result\"",
       std::nullopt},
      {"result que no es lista",
       R"({"ok":true,"result":{"update_id":5}})",
       {},
       "⚠️ Excepción en polling de Telegram: la respuesta no trae la lista \"result\"",
       std::nullopt},
      {"update_id que no es número",
       lote(texto(801, "uno"), texto("802", "dos")),
       {"ok uno"},
       "⚠️ Telegram: se omitieron actualizaciones sin update_id numérico (1).",
       "803"},
      {"update_id repetido",
       lote(texto(901, "hola"), texto(901, "hola")),
       {"ok hola"},
       "⚠️ Excepción en polling de Telegram: la respuesta no trae ninguna actualización nueva",
       "902"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    tg.clear_replies();
    tg.clear_requests();
    // Replies from the earlier entries may still be counted, so the comparison below starts from
    // this position.
    const size_t enviados_antes = textos_enviados().size();
    tg.push_reply("getUpdates", c.cuerpo, 50);
    double reloj = 0;
    OpcionesBucle op;
    op.long_poll_s = 0;
    op.dormir = [&reloj](double s) { reloj += s; };
    // Ends after 10 simulated seconds. The limit of 20 polls is for a loop that does not sleep,
    // since its clock would stay at 0 and the test would hang.
    op.continuar = [&] { return reloj < 10 && tg.requests("/getUpdates").size() < 20; };
    bucle_telegram(client, op);

    auto polls = tg.requests("/getUpdates");
    // With waits of 5 and 10, a reply that is bad from the start is polled at 0 and 5 seconds, and
    // the clock then stands at 15. A batch that brings something new can add one poll before the
    // waits begin, which makes 3.
    EXPECT_LE(polls.size(), 3u);
    auto enviados = textos_enviados();
    EXPECT_EQ(std::vector<std::string>(enviados.begin() + static_cast<std::ptrdiff_t>(enviados_antes), enviados.end()),
              c.respuestas);
    // At least once and not exactly once, because the same reply is received again in later polls
    // and can be reported each time.
    EXPECT_GE(consola.contar(c.linea), 1u) << consola.todo();
    if (c.segundo_offset) {
      ASSERT_GE(polls.size(), 2u);
      EXPECT_EQ(polls[1].query.at("offset"), *c.segundo_offset);
    }
  }
}

TEST_F(Bucle, SinTokenTerminaEnSeguida) {
  test_tg::ajustes("");
  // The loop must return before its start line, so the console stays empty as well as the poll
  // count.
  bucle_telegram(client, opciones(1));
  EXPECT_EQ(tg.get_updates_calls(), 0u);
  EXPECT_TRUE(consola.lineas().empty());
}

TEST(Sondeo, PuertoAbiertoYCerrado) {
  ::setenv("KELO_PROBE_ADDR", ("127.0.0.1:" + std::to_string(puerto_cerrado())).c_str(), 1);
  EXPECT_FALSE(hay_internet(0.5));
  ::setenv("KELO_PROBE_ADDR", "no-es-una-direccion", 1);
  // An address that cannot be parsed counts as no connection; it must not throw.
  EXPECT_FALSE(hay_internet(0.5));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(fd, 4);
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::setenv("KELO_PROBE_ADDR", ("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(), 1);
  // Nobody calls accept, and none is needed: the kernel completes the connection for a listening
  // socket, which is enough for the probe.
  EXPECT_TRUE(hay_internet(0.5));
  ::close(fd);
}

}  // namespace
}  // namespace kelo::telegram
