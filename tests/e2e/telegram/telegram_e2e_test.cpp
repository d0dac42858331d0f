// The Telegram bot of the real binary against the Telegram and OpenAI fakes: replies as
// text and MP3 audio, refused chats, the owner's chat learned and saved, edited messages,
// voice notes through the real ffmpeg, photos, bills and documents.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

#include "support/archivos.h"
#include "support/memoria_retenida.h"
#include "support/prueba_e2e.h"
#include "unit/rag_utils/documentos_prueba.h"
#include "unit/telegram/comun.h"
#include "unit/telegram/medios.h"
#include "util/json_archivo.h"
#include "util/regex.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Telegram and OpenAI fakes; no MQTT.
class TelegramE2E : public PruebaE2E {
 protected:
  TelegramE2E() : PruebaE2E({.broker = false, .telegram = true}) {}

  // Hides the base class's opciones(). With dueno left empty the saved configuration has no owner
  // chat, so the program has to learn one; tests that aren't about that pass "42" for both.
  OpcionesKelo opciones(const std::string& permitidos = "42", const std::string& dueno = "") const {
    OpcionesKelo op = PruebaE2E::opciones();
    (*op.config)["TELEGRAM_CHAT_ID"] = dueno;
    (*op.config)["TELEGRAM_ALLOWED_CHAT_IDS"] = permitidos;
    return op;
  }

  // Starts the program and waits until its bot listens.
  ::testing::AssertionResult arrancar(ProcesoKelo& kelo) {
    // A failure of the base start is returned as it is, so its own message reaches the ASSERT_TRUE
    // of the test.
    if (auto r = PruebaE2E::arrancar(kelo); !r) return r;
    // The tests queue their first message only after this line, so the wait for a reply doesn't
    // also have to cover the program's start.
    if (!kelo.esperar_linea("📲 Hilo de Telegram iniciado. Puedes hablar con KELO desde tu bot.", 60))
      return ::testing::AssertionFailure() << kelo.salida();
    return ::testing::AssertionSuccess();
  }

  // Meant for the end of a test: it looks at the output printed so far for the bot token, and
  // checks that the OpenAI fake turned no request away.
  void sin_token_en(const ProcesoKelo& kelo) {
    EXPECT_EQ(kelo.salida().find(tg_.token()), std::string::npos);
    EXPECT_TRUE(ai_.rejected().empty());
  }
};

// An MP3 begins either with an ID3 tag or directly with a frame, whose first 11 bits are all set:
// for the bytes FF FB, FB & E0 gives E0 and the test passes. The casts matter where char is
// signed, since 0xFF would otherwise compare as -1. The size check comes first so that b[0] and
// b[1] exist.
bool es_mp3(const std::string& b) {
  return b.size() > 3 && (b.compare(0, 3, "ID3") == 0 || (static_cast<unsigned char>(b[0]) == 0xFF &&
                                                          (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0));
}

TEST_F(TelegramE2E, TextoRespondidoConTextoYAudioChatsRechazadosYDueno) {
  ProcesoKelo kelo(opciones("42"));
  ASSERT_TRUE(arrancar(kelo));

  // The refused chat writes before the allowed one. So the owner learned below can't simply be the
  // first chat that wrote, and the final loop over the sent messages shows that chat 7 got
  // nothing.
  tg_.push_text(7, "hola desde un extraño");
  ASSERT_TRUE(kelo.esperar_linea("🔒 Telegram: chat no autorizado (7).", 30)) << kelo.salida();

  // A default answer rather than a queued one, because the edited message further down gets its
  // reply from it too.
  ai_.set_default_chat("Hola, soy Kelo.");
  tg_.push_text(42, "hola");
  auto textos = esperar_envios("sendMessage", 1);
  auto audios = esperar_envios("sendAudio", 1);
  ASSERT_EQ(textos.size(), 1u) << kelo.salida();
  EXPECT_EQ(textos[0].chat_id, "42");
  EXPECT_EQ(textos[0].text, "Hola, soy Kelo.");
  ASSERT_EQ(audios.size(), 1u) << kelo.salida();
  // The upload must carry a file before its name and content are read through the pointer.
  ASSERT_TRUE(audios[0].file);
  EXPECT_EQ(audios[0].file->name, "audio");
  EXPECT_TRUE(es_mp3(audios[0].file->content));
  auto tts = ai_.requests("/audio/speech");
  ASSERT_FALSE(tts.empty());
  EXPECT_EQ(tts.back().json_body->at("input"), "Hola, soy Kelo.");
  // The temporary MP3 goes once the upload is answered.
  EXPECT_TRUE(esperar_en_disco([&] {
    // Polled instead of checked once: the fake records the upload before the program has had time
    // to delete the file.
    for (const auto& n : test_tg::archivos_en(kelo.base_dir()))
      if (n.rfind("kelo_telegram_", 0) == 0) return false;
    return true;
  })) << "temporary MP3 left behind: "
      << ::testing::PrintToString(test_tg::archivos_en(kelo.base_dir()));

  // the first allowed chat became the owner's chat and was saved
  ASSERT_TRUE(kelo.esperar_linea("📲 TELEGRAM_CHAT_ID detectado automáticamente: 42", 10));
  // The options gave an empty owner, so "42" in the file can only have been written by the
  // program.
  EXPECT_EQ(util::cargar_json(kelo.base_dir() / "config.json").valor->at("TELEGRAM_CHAT_ID"), "42");

  // an edited message is handled again
  tg_.push_edited_text(42, "hola otra vez");
  // The count covers the whole test: the reply to "hola" is the first and the reply to the edited
  // message the second.
  ASSERT_EQ(esperar_envios("sendMessage", 2).size(), 2u) << kelo.salida();
  EXPECT_TRUE(kelo.esperar_linea("💬 Mensaje desde Telegram: hola otra vez", 5));

  // With no method name sent() isn't limited to texts, so the audio uploads are checked here as
  // well.
  for (const auto& m : tg_.sent()) EXPECT_EQ(m.chat_id, "42");
  sin_token_en(kelo);
}

// The reply reaches the chat before the memory update asks its model, and a message sent
// while that update still waits is answered with the updated memory.
TEST_F(TelegramE2E, LaRespuestaLlegaAntesDeLaMemoriaYElSiguienteMensajeLaEspera) {
  // Answers leave the queue in the order the requests come: first reply, first memory update,
  // second reply, second memory update. The last one is "{}", which adds nothing to remember. If
  // the second question overtook the first update, it would be given the JSON as its reply.
  ai_.push_chat("La capital de Perú es Lima.");
  ai_.push_chat(R"({"personal": {"pais_favorito": "Perú"}})");
  ai_.push_chat("Tu país favorito es Perú.");
  ai_.push_chat("{}");
  // How many replies the chat had when the first memory request came.
  auto enviados = std::make_shared<std::atomic<long>>(-1);
  // Built before the program starts, so the first memory request is already held back. The
  // exchange succeeds only while the value is still -1: the first request stores its count, and a
  // later one, which would see 2 replies, leaves it alone.
  MemoriaRetenida memoria(ai_, [enviados, this] {
    long esperado = -1;
    enviados->compare_exchange_strong(esperado, static_cast<long>(tg_.sent("sendMessage").size()));
  });
  ProcesoKelo kelo(opciones("42"));
  ASSERT_TRUE(arrancar(kelo));

  tg_.push_text(42, "¿cuál es la capital de Perú?");
  auto textos = esperar_envios("sendMessage", 1);
  ASSERT_EQ(textos.size(), 1u) << kelo.salida();
  EXPECT_EQ(textos[0].text, "La capital de Perú es Lima.");
  ASSERT_TRUE(memoria.esperar_llegadas(1)) << kelo.salida();
  // It would be 0 if the update had been asked for before the reply was sent.
  EXPECT_EQ(enviados->load(), 1);

  tg_.push_text(42, "¿cuál es mi país favorito?");
  // The update is released only after the program has taken the second message. Released earlier,
  // it could be finished by then, and the test would pass without any waiting having taken place.
  ASSERT_TRUE(kelo.esperar_linea("💬 Mensaje desde Telegram: ¿cuál es mi país favorito?", 30)) << kelo.salida();
  memoria.soltar();
  textos = esperar_envios("sendMessage", 2);
  ASSERT_EQ(textos.size(), 2u) << kelo.salida();
  EXPECT_EQ(textos[1].text, "Tu país favorito es Perú.");
  // The log line is awaited before the file is read, since the reply alone doesn't show that the
  // memory is on disk.
  ASSERT_TRUE(kelo.esperar_linea("💾 Memoria persistente actualizada.", 30)) << kelo.salida();
  EXPECT_EQ(util::cargar_json(kelo.base_dir() / "memoria_kelo.json").valor->at("personal").at("pais_favorito"), "Perú");

  // The second message went to the model after the update, with the remembered country.
  std::vector<fakes::Request> preguntas;
  // Memory updates use the same chat endpoint, so they are filtered out to leave the two questions
  // in order.
  for (const auto& r : ai_.requests(fakes::kChat))
    if (!MemoriaRetenida::es_memoria(r)) preguntas.push_back(r);
  ASSERT_EQ(preguntas.size(), 2u);
  const std::string segunda = preguntas[1].json_body->dump();
  EXPECT_NE(segunda.find("¿cuál es mi país favorito?"), std::string::npos) << segunda;
  EXPECT_NE(segunda.find("'pais_favorito': 'Perú'"), std::string::npos) << segunda;
  // The key is searched for and not the country, because the first question itself contains
  // "Perú".
  EXPECT_EQ(preguntas[0].json_body->dump().find("pais_favorito"), std::string::npos);
}

TEST_F(TelegramE2E, NotaDeVozSeConvierteYSeContesta) {
  std::string ogg = test_tg::nota_de_voz("qué día es hoy");
  ASSERT_FALSE(ogg.empty()) << "espeak-ng and ffmpeg are needed";
  ProcesoKelo kelo(opciones("42", "42"));
  ASSERT_TRUE(arrancar(kelo));

  ai_.set_default_chat("Es un buen día.");
  // Deliberately different from the words spoken in the note, so the line awaited below shows that
  // the text came from the transcription service.
  ai_.push_transcription("¿Qué tal tu día?");
  tg_.push_voice(42, ogg);
  auto textos = esperar_envios("sendMessage", 1);
  ASSERT_EQ(textos.size(), 1u) << kelo.salida();
  EXPECT_TRUE(kelo.esperar_linea("🎙️ Telegram audio transcrito: ¿Qué tal tu día?", 5)) << kelo.salida();
  EXPECT_EQ(esperar_envios("sendAudio", 1).size(), 1u);
  auto trans = ai_.requests("/audio/transcriptions");
  ASSERT_EQ(trans.size(), 1u);
  // The note was sent as OGG; what reaches the transcription has to be WAV at 16000 Hz with one
  // channel.
  EXPECT_EQ(test_tg::formato_wav(trans[0].part("file")->content), (std::pair<uint32_t, uint16_t>{16000, 1}));
  EXPECT_TRUE(test_tg::archivos_en(kelo.base_dir() / "telegram_audio").empty());
  sin_token_en(kelo);
}

TEST_F(TelegramE2E, SinFfmpegLaRespuestaLoDice) {
  std::string ogg = test_tg::nota_de_voz("hola");
  ASSERT_FALSE(ogg.empty());
  OpcionesKelo op = opciones("42", "42");
  // Only the program gets this PATH. The note above was made with the test's own, where ffmpeg can
  // be found.
  op.entorno["PATH"] = "/nonexistent";
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  tg_.push_voice(42, ogg);
  auto textos = esperar_envios("sendMessage", 1);
  ASSERT_EQ(textos.size(), 1u) << kelo.salida();
  EXPECT_EQ(textos[0].text, "No pude transcribir el audio porque falta ffmpeg en esta PC.");
  // The missing converter stops the note before anything is uploaded.
  EXPECT_TRUE(ai_.requests("/audio/transcriptions").empty());
  EXPECT_TRUE(test_tg::archivos_en(kelo.base_dir() / "telegram_audio").empty());
}

// The chat hears what went wrong and what to do, with the same sentences as the voice.
TEST_F(TelegramE2E, CadaFalloSeExplicaEnElChat) {
  std::string ogg = test_tg::nota_de_voz("hola");
  ASSERT_FALSE(ogg.empty()) << "espeak-ng and ffmpeg are needed";
  ProcesoKelo kelo(opciones("42", "42"));
  ASSERT_TRUE(arrancar(kelo));
  // Each enviar prepares its failure, if it needs one, before it sends the message, since the
  // program may ask as soon as the message arrives. frase is the whole text the chat must get.
  struct Caso {
    std::string nombre;
    std::function<void()> enviar;
    std::string frase;
  };
  const std::vector<Caso> casos = {
      {"rejected key",
       [&] {
         ai_.push_error(fakes::kChat, fakes::FakeError::invalid_api_key());
         tg_.push_text(42, "hola");
       },
       "La clave de OpenAI fue rechazada. Revísala en Configuración."},
      {"refusal",
       [&] {
         ai_.push_chat_refusal("I'm sorry, I can't help with that.");
         tg_.push_text(42, "hola");
       },
       "No obtuve respuesta del modelo. Inténtalo de nuevo."},
      // The transcription's failure is told as it is, not as a format to change.
      {"no credit while transcribing",
       [&] {
         ai_.push_error(fakes::kTranscriptions, fakes::FakeError::insufficient_quota());
         tg_.push_voice(42, ogg);
       },
       "Se agotó el saldo de la cuenta de OpenAI."},
      // ffmpeg is there but the note is not audio.
      {"note ffmpeg cannot convert", [&] { tg_.push_voice(42, "OggS esto no es audio"); },
       "No pude convertir esa nota de voz."},
      {"server failure",
       [&] {
         ai_.push_error(fakes::kChat, fakes::FakeError::server_error());
         tg_.push_text(42, "hola");
       },
       "Tuve un problema al atender tu mensaje. Intenta de nuevo en un momento."},
  };
  size_t n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    c.enviar();
    // n counts the replies of all cases so far: the third case waits for 3 messages. An extra
    // reply from an earlier case would make the exact comparison below fail.
    auto textos = esperar_envios("sendMessage", ++n);
    ASSERT_EQ(textos.size(), n) << kelo.salida();
    EXPECT_EQ(textos.back().text, c.frase);
  }
  // Only the case without credit reached the transcription, and it asked once; the note that
  // couldn't be converted never got that far.
  EXPECT_EQ(ai_.count("/audio/transcriptions"), 1u);
  EXPECT_TRUE(test_tg::archivos_en(kelo.base_dir() / "telegram_audio").empty());
  sin_token_en(kelo);
}

TEST_F(TelegramE2E, FotoGuardadaYDevueltaComoImagenRelacionadaReciboYDocumento) {
  std::string jpg = test_tg::jpeg("green");
  ASSERT_FALSE(jpg.empty());
  OpcionesKelo op = opciones("42", "42");
  // The same name exists as PDF and as text, so the later request "en pdf" has to choose by type
  // as well as by name.
  op.preparar = [](const fs::path& base) {
    fs::create_directories(base / "documentos");
    test::escribir_pdf_texto(base / "documentos" / "Constancia_fiscal.pdf", {{"Constancia de situacion fiscal"}});
    escribir(base / "documentos" / "Constancia_fiscal.txt", "constancia en texto\n");
  };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));

  // an ordinary photo with its caption
  ai_.push_response({"null"});
  // The queued "null" is the model's answer that the picture is no bill, so the photo is kept as
  // an ordinary image under its caption.
  tg_.push_photo(42, jpg, "mi perro en la playa");
  auto textos = esperar_envios("sendMessage", 1);
  ASSERT_EQ(textos.size(), 1u) << kelo.salida();
  EXPECT_EQ(textos[0].text, "Listo, guardé la imagen con esa descripción en mis imágenes locales.");
  auto idx = util::cargar_json(kelo.base_dir() / "imagenes" / "imagenes_kelo.json");
  ASSERT_TRUE(idx.valor) << idx.error;
  ASSERT_EQ(idx.valor->size(), 1u);
  EXPECT_EQ((*idx.valor)[0]["descripcion"], "mi perro en la playa");

  // a later question sends it back
  ai_.set_default_chat("Tu perro es muy bonito.");
  // The question has the word "perro" in common with the saved description, "mi perro en la
  // playa".
  tg_.push_text(42, "cuéntame de mi perro");
  auto fotos = esperar_envios("sendPhoto", 1);
  ASSERT_EQ(fotos.size(), 1u) << kelo.salida();
  EXPECT_EQ(fotos[0].caption, "Imagen relacionada: mi perro en la playa");
  // Byte for byte the photo that was sent, not a re-encoded copy.
  EXPECT_EQ(fotos[0].file->content, jpg);

  // a bill
  ai_.push_response({R"({"empresa": "CFE", "monto_a_pagar": 850, "moneda": "MXN", "fecha_vencimiento": "2024-03-05",
                        "periodo_facturado": "ENE-FEB 2024", "numero_servicio": "123456789012"})"});
  size_t antes = tg_.sent("sendMessage").size();
  // A plain white picture without caption is enough: the bill's data come from the queued answer.
  tg_.push_photo(42, test_tg::jpeg("white"), "");
  textos = esperar_envios("sendMessage", antes + 1);
  ASSERT_EQ(textos.size(), antes + 1) << kelo.salida();
  EXPECT_EQ(
      textos.back().text,
      "🧾 **Recibo de luz detectado**\n\n🏢 Empresa: CFE\n📅 Vencimiento: 2024-03-05\n💰 Monto: 850.00 MXN\n"
      "🔢 Servicio: 123456789012\n🗓️ Periodo: ENE-FEB 2024");
  // The note keeps the amount with one decimal, 850.0, where the chat message shows 850.00.
  std::string notas = leer(kelo.base_dir() / "documentos" / "notas_kelo.txt");
  EXPECT_NE(notas.find("RECIBO LUZ | CFE | Servicio: 123456789012 | Periodo: ENE-FEB 2024 | Vence: 2024-03-05 | "
                       "Monto: 850.0 MXN"),
            std::string::npos)
      << notas;
  // Still the single dog photo: a bill goes to the notes and isn't added to the image index.
  EXPECT_EQ(util::cargar_json(kelo.base_dir() / "imagenes" / "imagenes_kelo.json").valor->size(), 1u);

  // a document by its description
  antes = tg_.sent("sendMessage").size();
  tg_.push_text(42, "mándame la constancia en pdf");
  auto docs = esperar_envios("sendDocument", 1);
  ASSERT_EQ(docs.size(), 1u) << kelo.salida();
  EXPECT_EQ(docs[0].file->filename, "Constancia_fiscal.pdf");
  EXPECT_EQ(docs[0].caption, "Archivo: Constancia_fiscal.pdf");
  // The file signature shows that the PDF's content was sent, not the text file under a PDF name.
  EXPECT_EQ(docs[0].file->content.substr(0, 5), "%PDF-");
  textos = esperar_envios("sendMessage", antes + 1);
  EXPECT_EQ(textos.back().text, "Listo. Te envié el archivo 'Constancia_fiscal.pdf'.");
  sin_token_en(kelo);
}

// Help asked on Telegram is answered there by Kelo itself, as text (and audio).
TEST_F(TelegramE2E, LaAyudaLlegaPorTelegramSinElModelo) {
  ProcesoKelo kelo(opciones("42"));
  ASSERT_TRUE(arrancar(kelo));
  tg_.push_text(42, "¿Qué puedes hacer?");
  auto textos = esperar_envios("sendMessage", 1);
  ASSERT_EQ(textos.size(), 1u) << kelo.salida();
  EXPECT_EQ(textos[0].chat_id, "42");
  // rfind with position 0 matches only at the start, so this checks a prefix.
  EXPECT_EQ(textos[0].text.rfind("Esto es lo que sé hacer:\n", 0), 0u) << textos[0].text;
  EXPECT_NE(textos[0].text.find("\"envíame la factura de la luz\""), std::string::npos) << textos[0].text;
  // No chat answer was queued either; a count of zero shows that the help text is the program's
  // own.
  EXPECT_EQ(ai_.count("/chat/completions"), 0u);
}

}  // namespace
}  // namespace kelo::test
