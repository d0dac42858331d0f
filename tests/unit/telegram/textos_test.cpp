// Parsers and word tables of the Telegram subsystem: relay and announcement commands,
// file requests, image search words, audio media types, getUpdates and getFile replies.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "kelo/telegram/audio.h"
#include "kelo/telegram/aviso_local.h"
#include "kelo/telegram/bucle.h"
#include "kelo/telegram/envio.h"
#include "kelo/telegram/envio_archivo.h"
#include "kelo/telegram/imagenes.h"
#include "kelo/telegram/relay.h"
#include "support/archivos.h"
#include "support/estado_global.h"
#include "unit/telegram/comun.h"
#include "util/json_archivo.h"

namespace kelo::telegram {
namespace {

using Cmd = std::optional<std::pair<std::optional<std::string>, std::string>>;

Cmd con_nombre(std::string n, std::string m) { return std::make_pair(std::optional<std::string>(n), m); }
Cmd sin_nombre(std::string m) { return std::make_pair(std::optional<std::string>(), m); }

TEST(RelayComando, FormasDeLaPeticion) {
  struct Caso {
    std::string texto;
    Cmd esperado;
  };
  const std::vector<Caso> casos = {
      {"Dile a Ana que ya voy", con_nombre("ana", "ya voy")},
      // a name in a full command is one word: the rest starts the message
      {"Dile a Ana Pérez que ya voy", con_nombre("ana", "perez que ya voy")},
      {"por favor dile a Luis, que traiga pan", con_nombre("luis", "traiga pan")},
      {"avísale a Marta que llegué", con_nombre("marta", "llegue")},
      {"comunícate con Pepe y dile que ya salí", con_nombre("pepe", "ya sali")},
      {"Dile a Ana", con_nombre("ana", "")},
      // a second word is already a message: the full form is tried first
      {"avisa a Ana María", con_nombre("ana", "maria")},
      {"avísale a Luis:", con_nombre("luis", "")},
      {"Dile que llego tarde", sin_nombre("llego tarde")},
      // "dile al" is not "dile a" + blank: a message without recipient
      {"Dile al dueño que llego tarde", sin_nombre("al dueno que llego tarde")},
      // the name-only form must reach the end; the "dile a" guard stops the rest
      {"Dile a Ana.", std::nullopt},
      {"¿qué hora es?", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(_extraer_comando_mensaje_telegram(c.texto), c.esperado) << c.texto;
}

TEST(RelayComando, NombreSimpleYNombreParaVoz) {
  EXPECT_EQ(_extraer_nombre_simple("a Ana."), "ana");
  EXPECT_EQ(_extraer_nombre_simple("para José Luis"), "jose luis");
  EXPECT_EQ(_extraer_nombre_simple(" , . "), std::nullopt);
  EXPECT_EQ(_extraer_nombre_simple("a"), std::nullopt);
  EXPECT_EQ(_extraer_nombre_simple("uno dos tres cuatro cinco"), std::nullopt);
  EXPECT_EQ(_extraer_nombre_simple("uno dos tres cuatro"), "uno dos tres cuatro");
  EXPECT_EQ(_nombre_para_voz("  ana   maría "), "Ana María");
  EXPECT_EQ(_nombre_para_voz("LUIS"), "Luis");
  EXPECT_EQ(_nombre_para_voz("   "), "");
  // A word starts after any character that is not a letter.
  EXPECT_EQ(_nombre_para_voz("3pac"), "3Pac");
  EXPECT_EQ(_nombre_para_voz("juan_carlos"), "Juan_Carlos");
  EXPECT_EQ(_nombre_para_voz("o'NEIL-smith"), "O'Neil-Smith");
  EXPECT_EQ(_nombre_para_voz("jose\u0301 ÁLVARO"), "Jose\u0301 Álvaro");  // a combining accent keeps its word
}

class RelayEstados : public ::testing::Test {
 protected:
  void SetUp() override {
    _reiniciar_relay();
    test_tg::ajustes("");  // no token: nothing is ever sent
  }
  void TearDown() override { _reiniciar_relay(); }
};

TEST_F(RelayEstados, NombreSinMensajeEsperaElMensaje) {
  EXPECT_EQ(manejar_mensaje_telegram_local("Dile a Ana"), "¿Qué mensaje le envío a Ana?");
  // the next utterance, whatever it is, is the message; the pending name is forgotten
  EXPECT_EQ(manejar_mensaje_telegram_local("¿qué hora es?"), "Telegram no está configurado.");
  EXPECT_EQ(manejar_mensaje_telegram_local("¿qué hora es?"), std::nullopt);
}

TEST_F(RelayEstados, MensajeSinDestinatarioPreguntaHastaTenerNombre) {
  EXPECT_EQ(manejar_mensaje_telegram_local("Dile que llego tarde"), "Ok, ¿a quién envío el mensaje?");
  // six words are no name: same question, the message is kept
  EXPECT_EQ(manejar_mensaje_telegram_local("no sé a quién se lo mandas"), "Ok, ¿a quién envío el mensaje?");
  EXPECT_EQ(manejar_mensaje_telegram_local("a Ana"), "Telegram no está configurado.");
  EXPECT_EQ(manejar_mensaje_telegram_local("a Ana"), std::nullopt);
}

TEST_F(RelayEstados, SinChatParaElNombreNoQuedaNadaPendiente) {
  test_tg::ajustes("123:tok", "999", "", "ana=111");
  EXPECT_EQ(manejar_mensaje_telegram_local("dile a Juan"), "¿Qué mensaje le envío a Juan?");
  EXPECT_EQ(manejar_mensaje_telegram_local("que ya voy"), "No tengo el chat_id para Juan.");
  EXPECT_EQ(manejar_mensaje_telegram_local("que ya voy"), std::nullopt);
  EXPECT_EQ(_resolver_chat_id_por_nombre("Ána"), "111");
  EXPECT_EQ(_resolver_chat_id_por_nombre("Dueño"), "999");
  EXPECT_EQ(_resolver_chat_id_por_nombre("owner"), "999");
  EXPECT_EQ(_resolver_chat_id_por_nombre("juan"), std::nullopt);
}

TEST(AvisoLocalComando, PatronesYConfirmaciones) {
  using P = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(_extraer_comando_aviso_local("Dile a Ana que baje a comer"), P({"ana", "baje a comer"}));
  EXPECT_EQ(_extraer_comando_aviso_local("avísale a Luis que ya llegó el gas."), P({"luis", "ya llego el gas."}));
  EXPECT_EQ(_extraer_comando_aviso_local("comunícate con Pepe y dile que suba"), P({"pepe", "suba"}));
  // a comma right after the name makes it no announcement
  EXPECT_EQ(_extraer_comando_aviso_local("dile a Ana, que baje"), std::nullopt);
  EXPECT_EQ(_extraer_comando_aviso_local("dile a Ana"), std::nullopt);

  for (const char* si : {"vale, ya bajo", "OK", "Está bien", "de acuerdo, gracias", "LISTO"})
    EXPECT_TRUE(_es_confirmacion_aviso_local(si)) << si;
  for (const char* no : {"no puedo", "ahorita no", ""}) EXPECT_FALSE(_es_confirmacion_aviso_local(no)) << no;
}

TEST(EnvioArchivo, ObjetivoYPalabrasDeBusqueda) {
  EXPECT_EQ(_extraer_objetivo_archivo("mandame el pdf de la constancia"), "de la constancia");
  EXPECT_EQ(_extraer_objetivo_archivo("mandame la constancia en pdf"), "constancia en pdf");
  EXPECT_EQ(_extraer_objetivo_archivo("pasame   por favor   el contrato"), "el contrato");
  EXPECT_EQ(_extraer_objetivo_archivo("que pasa"), "");
  EXPECT_EQ(_extraer_objetivo_archivo("hola"), "");
  EXPECT_EQ(_tokenizar_busqueda_archivo("el contrato de arrendamiento 2024 a"),
            (std::vector<std::string>{"contrato", "de", "arrendamiento", "2024"}));
}

TEST(EnvioArchivo, ResolucionPorPuntaje) {
  using R = std::pair<std::optional<std::string>, std::vector<std::string>>;
  const std::vector<std::string> constancias = {"Constancia_fiscal.docx", "Constancia_fiscal.pdf", "otro.txt"};
  EXPECT_EQ(_resolver_archivo_por_texto("constancia en pdf", constancias), R({"Constancia_fiscal.pdf", {}}));
  EXPECT_EQ(_resolver_archivo_por_texto("de la constancia", constancias),
            R({std::nullopt, {"Constancia_fiscal.docx", "Constancia_fiscal.pdf"}}));
  EXPECT_EQ(_resolver_archivo_por_texto("presupuesto.xlsx por favor", {"a.pdf", "Presupuesto.xlsx"}),
            R({"Presupuesto.xlsx", {}}));
  // three search words need a score of 2
  const std::vector<std::string> contratos = {"Contrato_Arrendamiento.pdf", "Contrato_Luz.pdf"};
  EXPECT_EQ(_resolver_archivo_por_texto("el contrato de arrendamiento", contratos),
            R({"Contrato_Arrendamiento.pdf", {}}));
  EXPECT_EQ(_resolver_archivo_por_texto("el contrato de compraventa", {"Contrato_Luz.pdf"}), R({std::nullopt, {}}));
  EXPECT_EQ(_resolver_archivo_por_texto("?", {"Requerimientos.pdf"}), R({std::nullopt, {}}));
  EXPECT_EQ(_resolver_archivo_por_texto("", {"x.pdf"}), R({std::nullopt, {}}));
  // six equal files: the first five in alphabetical order
  std::vector<std::string> seis = {"recibo_f.pdf", "recibo_b.pdf", "recibo_d.pdf",
                                   "recibo_a.pdf", "recibo_e.pdf", "recibo_c.pdf"};
  auto r = _resolver_archivo_por_texto("recibo", seis);
  EXPECT_EQ(r, R({std::nullopt, {"recibo_a.pdf", "recibo_b.pdf", "recibo_c.pdf", "recibo_d.pdf", "recibo_e.pdf"}}));
}

// No Telegram settings (the fixture's fresh state): nothing is ever sent.
class EnvioArchivoCarpeta : public test::PruebaAislada {
 protected:
  void crear(const std::string& nombre) {
    std::filesystem::create_directories(base() / "documentos");
    test::escribir(base() / "documentos" / nombre, "x");
  }
};

TEST_F(EnvioArchivoCarpeta, UnaPreguntaSobreLoQuePasaNoEnviaNada) {
  crear("Requerimientos.pdf");
  for (const char* pregunta : {"¿qué pasa si pauso la suscripción del gimnasio?", "¿Qué pasa mañana en las noticias?"})
    EXPECT_EQ(manejar_envio_archivo(pregunta, std::nullopt), std::nullopt) << pregunta;
  // Without a question after it, the word still searches the whole text.
  EXPECT_NE(manejar_envio_archivo("qué pasa", std::nullopt), std::nullopt);
}

TEST_F(EnvioArchivoCarpeta, RespuestasSinEnvio) {
  std::filesystem::create_directories(base() / "documentos");
  EXPECT_EQ(manejar_envio_archivo("hola, ¿cómo estás?", std::nullopt), std::nullopt);
  EXPECT_EQ(manejar_envio_archivo("¿qué pasa?", std::nullopt), "No tengo archivos en la carpeta de documentos.");
  // A question about what happens sends nothing, whatever the folder holds.
  EXPECT_EQ(manejar_envio_archivo("¿qué pasa si apago el router por la noche?", std::nullopt), std::nullopt);
  crear("Constancia_fiscal.pdf");
  crear("Constancia_fiscal.docx");
  crear("~$Constancia.docx");
  crear("notas.md");
  EXPECT_EQ(manejar_envio_archivo("mándame el pdf de la constancia", std::nullopt),
            "Encontré varios archivos posibles: 'Constancia_fiscal.docx', 'Constancia_fiscal.pdf'. Dime el nombre "
            "exacto.");
  EXPECT_EQ(manejar_envio_archivo("mándame la factura del agua", std::nullopt),
            "No encontré ese archivo. Dime el nombre exacto o la extensión.");
  // a verb without a hint word and without a match is not this handler's
  EXPECT_EQ(manejar_envio_archivo("pásame la sal", std::nullopt), std::nullopt);
  EXPECT_EQ(manejar_envio_archivo("¿qué pasa?", std::nullopt), std::nullopt);
  // no token, no owner's chat
  EXPECT_EQ(manejar_envio_archivo("mándame la constancia en pdf", std::nullopt),
            "No tengo Telegram configurado para enviarlo.");
  test_tg::ajustes("123:tok");
  EXPECT_EQ(manejar_envio_archivo("mándame la constancia en pdf", std::nullopt),
            "No tengo Telegram configurado para enviarlo.");
}

TEST(Imagenes, PalabrasDeBusqueda) {
  EXPECT_EQ(_palabras_busqueda_imagenes("Muéstrame la foto del perro, en la playa."),
            (std::vector<std::string>{"perro", "playa"}));
  // words are not folded and keep other punctuation
  EXPECT_EQ(_palabras_busqueda_imagenes("¿Qué hay de Madrid?"), (std::vector<std::string>{"¿qué", "hay", "madrid?"}));
  EXPECT_TRUE(_palabras_busqueda_imagenes("enséñame una foto de la imagen").empty());
}

TEST(AudioTelegram, TiposDeMediosYArchivos) {
  EXPECT_EQ(_ext_from_mime(std::string("AUDIO/MPEG")), ".mp3");
  EXPECT_EQ(_ext_from_mime(std::string("audio/x-wav")), ".wav");
  EXPECT_EQ(_ext_from_mime(std::string("audio/m4a")), ".m4a");
  EXPECT_EQ(_ext_from_mime(std::string("audio/x-opus+ogg")), ".ogg");
  EXPECT_EQ(_ext_from_mime(std::string("audio/flac")), "");
  EXPECT_EQ(_ext_from_mime(std::nullopt), "");

  auto doc = util::json::parse(R"({"document": {"file_id": "D1", "mime_type": "AUDIO/X-WAV"}})");
  EXPECT_TRUE(_es_mensaje_audio(doc));
  EXPECT_EQ(_extraer_file_id_audio(doc).first, "D1");
  EXPECT_EQ(_extraer_file_id_audio(doc).second, "audio/x-wav");
  auto pdf = util::json::parse(R"({"document": {"file_id": "D2", "mime_type": "application/pdf"}})");
  EXPECT_FALSE(_es_mensaje_audio(pdf));
  EXPECT_EQ(_extraer_file_id_audio(pdf).first, std::nullopt);
  auto voz = util::json::parse(R"({"voice": {"file_id": "", "mime_type": "audio/ogg"}, "audio": {"file_id": "A1"}})");
  EXPECT_EQ(_extraer_file_id_audio(voz).first, "A1");
  EXPECT_EQ(_extraer_file_id_audio(voz).second, std::nullopt);
}

// Replies of the Bot API as the bot reads them before acting on them.
TEST(RespuestasBotApi, UpdatesYOffsetQueLosConfirma) {
  std::string error;
  auto u = _leer_updates(R"({"ok":true,"result":[{"update_id":7,"message":{"text":"a"}},{"update_id":"8"},5,)"
                         R"({"update_id":9.5},{"update_id":10,"edited_message":{}}]})",
                         error);
  ASSERT_TRUE(u);
  ASSERT_EQ(u->updates.size(), 2u);  // only updates with an integer id are handled
  EXPECT_EQ(u->updates[0].siguiente_offset, 8);
  EXPECT_EQ(u->updates[0].update["message"]["text"], "a");
  EXPECT_EQ(u->updates[1].siguiente_offset, 11);
  EXPECT_EQ(u->sin_id, 3u);
  EXPECT_EQ(u->offset, 11);

  // Ids already confirmed or repeated in the batch are skipped; one that is not a
  // number moves the offset one past the last one.
  u = _leer_updates(R"({"ok":true,"result":[{"update_id":19},{"update_id":20},{"update_id":20},{"update_id":null}]})",
                    error, 20);
  ASSERT_TRUE(u);
  ASSERT_EQ(u->updates.size(), 1u);
  EXPECT_EQ(u->updates[0].siguiente_offset, 21);
  EXPECT_EQ(u->repetidas, 2u);
  EXPECT_EQ(u->sin_id, 1u);
  EXPECT_EQ(u->offset, 22);

  // The largest id a reply can carry: one more would overflow, so the offset stays there.
  u = _leer_updates(R"({"ok":true,"result":[{"update_id":9223372036854775807}]})", error);
  ASSERT_TRUE(u);
  ASSERT_EQ(u->updates.size(), 1u);
  EXPECT_EQ(u->updates[0].siguiente_offset, std::numeric_limits<int64_t>::max());

  // A reply without "ok": true and a result list is a failed poll.
  for (const char* invalida :
       {"[]", "<html>", "", R"({"ok":false,"error_code":409})", R"({"result":[]})", R"({"ok":true,"result":{}})"}) {
    error.clear();
    EXPECT_FALSE(_leer_updates(invalida, error)) << invalida;
    EXPECT_FALSE(error.empty()) << invalida;
  }
}

TEST(RespuestasBotApi, RutaDeGetFile) {
  std::string error;
  EXPECT_EQ(_file_path_de_getfile(R"({"ok":true,"result":{"file_id":"x","file_path":"voice/file_1.oga"}})", error),
            "voice/file_1.oga");
  for (const char* sin_ruta :
       {R"({"ok":true,"result":{"file_id":"x"}})", R"({"ok":true,"result":{"file_path":""}})",
        R"({"ok":true,"result":{"file_path":5}})", R"({"ok":true,"result":[]})", "[]", "no es json"}) {
    error.clear();
    EXPECT_FALSE(_file_path_de_getfile(sin_ruta, error)) << sin_ruta;
    EXPECT_FALSE(error.empty()) << sin_ruta;
  }
}

}  // namespace
}  // namespace kelo::telegram
