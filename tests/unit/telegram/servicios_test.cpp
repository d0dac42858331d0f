// Outgoing messages, voice notes and photos against the Telegram and OpenAI fakes, with
// the real ffmpeg and media made at test time.
#include "unit/telegram/servicios.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kelo/core/registro.h"
#include "kelo/telegram/audio.h"
#include "kelo/telegram/envio.h"
#include "kelo/telegram/imagenes.h"
#include "util/regex.h"

namespace kelo::telegram {
namespace {

using test_tg::ConServicios;

// Adds nothing to the fixture but a suite name. Its SetUp leaves a token and the permitted chat 42
// but no owner's chat, so a test that needs one sets it itself.
class Envio : public ConServicios {};

// Five sends, of which two reach the fake. The order matters, since each call to ajustes changes
// the settings for every send after it.
TEST_F(Envio, TextoAlChatDadoOAlDuenoYNadaSinDestino) {
  enviar_telegram_texto("hola *sin* formato", std::string("77"));
  enviar_telegram_texto("sin destino");  // no owner's chat: nothing, silently
  // The second argument becomes TELEGRAM_CHAT_ID, the chat used when a call names none. It was
  // empty until here, which is why the send above went nowhere.
  test_tg::ajustes(tg.token(), "99", "42");
  enviar_telegram_texto("al dueño");
  test_tg::ajustes("");
  enviar_telegram_texto("sin token", std::string("77"));
  // x.pdf was never created, yet the console must stay empty below. Without a token the function
  // returns false before it can complain about the missing file.
  EXPECT_FALSE(enviar_telegram_archivo(base.ruta() / "x.pdf", "", std::string("77")));

  auto enviados = tg.sent("sendMessage");
  ASSERT_EQ(enviados.size(), 2u);
  EXPECT_EQ(enviados[0].chat_id, "77");
  EXPECT_EQ(enviados[0].text, "hola *sin* formato");
  // With a parse_mode Telegram would read the asterisks as markup, so the field has to be absent,
  // not just empty.
  EXPECT_EQ(enviados[0].fields.count("parse_mode"), 0u);
  EXPECT_EQ(enviados[1].chat_id, "99");
  EXPECT_TRUE(consola.lineas().empty()) << consola.todo();
}

// 5000 characters are more than the 4096 Telegram takes in one message. The text is sent whole,
// not split, and the refusal ends in one console line instead of an exception.
TEST_F(Envio, TextoRechazadoSeInformaYElAudioSigue) {
  std::string largo(5000, 'a');
  enviar_telegram_texto(largo, std::string("42"));
  // The audio gets only the first 100 characters. It is a call of its own, and the refused text
  // before it must leave nothing behind that stops it.
  enviar_telegram_audio_desde_texto(largo.substr(0, 100), client.get(), std::string("42"));
  EXPECT_EQ(consola.contar("⚠️ Error al enviar texto a Telegram: 400"), 1u) << consola.todo();
  EXPECT_EQ(tg.sent("sendAudio").size(), 1u);
}

// Follows one spoken reply through its two services: the text goes to the speech endpoint in a
// form fit for reading aloud, and the MP3 that comes back is uploaded from a temporary file.
TEST_F(Envio, AudioMp3DelTextoAdaptadoYSinArchivoTemporal) {
  enviar_telegram_audio_desde_texto("Cuesta 3.5 pesos", client.get(), std::string("42"));
  auto audios = tg.sent("sendAudio");
  ASSERT_EQ(audios.size(), 1u);
  ASSERT_TRUE(audios[0].file);
  // This is the name of the form field, which the Bot API fixes for sendAudio. The name of the
  // temporary file travels apart from it, as filename.
  EXPECT_EQ(audios[0].file->name, "audio");
  EXPECT_TRUE(util::re::fullmatch(R"(kelo_telegram_\d+\.mp3)", audios[0].file->filename)) << audios[0].file->filename;
  EXPECT_GT(audios[0].file->content.size(), 100u);
  EXPECT_EQ(audios[0].chat_id, "42");
  auto tts = ai.requests("/audio/speech");
  ASSERT_EQ(tts.size(), 1u);
  EXPECT_EQ(tts[0].json_body->at("model"), "gpt-4o-mini-tts");
  EXPECT_EQ(tts[0].json_body->at("voice"), "alloy");
  EXPECT_EQ(tts[0].json_body->at("response_format"), "mp3");
  // The decimal point is spelled out before synthesis, so 3.5 is requested as "3 punto 5". The
  // rest of the sentence is unchanged.
  EXPECT_EQ(tts[0].json_body->at("input"), "Cuesta 3 punto 5 pesos");
  EXPECT_EQ(consola.contar("🎧 KELO generando su voz para Telegram (mp3)..."), 1u);
  // The filename above shows that a kelo_telegram_ file was uploaded, so an empty list here means
  // it was deleted afterwards.
  EXPECT_TRUE(mp3_temporales().empty());
}

// Breaks the audio reply at three points in turn: the upload is refused, the service can't be
// reached, the synthesis fails. The console is not cleared in between, so the expected counts add
// up over the whole test.
TEST_F(Envio, ElMp3TemporalSeBorraSiLaSubidaFalla) {
  tg.push_error("sendAudio", 400, "Bad Request: chat not found");
  enviar_telegram_audio_desde_texto("uno", client.get(), std::string("42"));
  EXPECT_EQ(consola.contar("⚠️ Error al enviar audio a Telegram: 400"), 1u) << consola.todo();
  EXPECT_TRUE(mp3_temporales().empty());

  // the service unreachable: the error text names the URL, with the token hidden
  ::setenv("KELO_TELEGRAM_API_URL", "http://127.0.0.1:9", 1);
  enviar_telegram_audio_desde_texto("dos", client.get(), std::string("42"));
  // A Bot API URL contains the token, so this line could leak it. TearDown searches every console
  // line for the token and would fail the test there.
  EXPECT_EQ(consola.contar("⚠️ Excepción enviando audio a Telegram: "), 1u) << consola.todo();
  EXPECT_TRUE(mp3_temporales().empty());

  // the synthesis fails: nothing is written or sent
  ::setenv("KELO_TELEGRAM_API_URL", tg.base_url().c_str(), 1);
  // The working URL is put back first, so that the speech service is the one thing failing in this
  // step.
  ai.push_error(fakes::kSpeech, fakes::FakeError::server_error());
  enviar_telegram_audio_desde_texto("tres", client.get(), std::string("42"));
  // Two in total: one from the unreachable service and one from this failed synthesis. The refused
  // upload was logged under a different text.
  EXPECT_EQ(consola.contar("⚠️ Excepción enviando audio a Telegram: "), 2u) << consola.todo();
  EXPECT_EQ(tg.requests("/sendAudio").size(), 1u);  // only the refused upload reached the service
  EXPECT_TRUE(mp3_temporales().empty());
}

// Documents report their result as a bool and photos only on the console, so the two halves check
// failures in different ways.
TEST_F(Envio, DocumentosEImagenes) {
  std::filesystem::create_directories(base.ruta() / "documentos");
  // The name has a space in it, to show that it reaches Telegram unchanged.
  auto pdf = base.ruta() / "documentos" / "Constancia fiscal.pdf";
  // The stream is a temporary that closes at the end of this statement, so the content is on disk
  // before the upload reads it.
  std::ofstream(pdf) << "%PDF-1.4 prueba";
  EXPECT_TRUE(enviar_telegram_archivo(pdf, "Archivo: Constancia fiscal.pdf", std::string("42")));
  EXPECT_FALSE(enviar_telegram_archivo(base.ruta() / "no_existe.pdf", "", std::string("42")));
  EXPECT_EQ(consola.contar("⚠️ Archivo no encontrado para enviar: "), 1u);
  // One queued error spoils one request, the next sendDocument. The successful upload above must
  // therefore come first.
  tg.push_error("sendDocument", 413, "Request Entity Too Large");
  EXPECT_FALSE(enviar_telegram_archivo(pdf, "", std::string("42")));
  EXPECT_EQ(consola.contar("⚠️ Error al enviar archivo a Telegram: 413"), 1u) << consola.todo();

  auto docs = tg.sent("sendDocument");
  // Two uploads were attempted, but sent() lists only what the fake accepted, so the one refused
  // with 413 is not here.
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].caption, "Archivo: Constancia fiscal.pdf");
  EXPECT_EQ(docs[0].file->name, "document");
  EXPECT_EQ(docs[0].file->filename, "Constancia fiscal.pdf");
  EXPECT_EQ(docs[0].file->content, "%PDF-1.4 prueba");

  auto foto = base.ruta() / "foto.jpg";
  std::ofstream(foto, std::ios::binary) << test_tg::jpeg();
  enviar_telegram_imagen(foto, "Imagen relacionada: algo", std::string("42"));
  // A missing photo is reported through the exception line, not through the "Archivo no
  // encontrado" line that documents use.
  enviar_telegram_imagen(base.ruta() / "falta.jpg", "x", std::string("42"));
  ASSERT_EQ(tg.sent("sendPhoto").size(), 1u);
  EXPECT_EQ(tg.sent("sendPhoto")[0].file->name, "photo");
  EXPECT_EQ(tg.sent("sendPhoto")[0].caption, "Imagen relacionada: algo");
  EXPECT_EQ(consola.contar("⚠️ Excepción enviando imagen a Telegram: "), 1u);
}

// Builds voice messages whose file is registered in the Telegram fake, and looks in telegram_audio
// for working files left after a transcription.
class NotasDeVoz : public ConServicios {
 protected:
  // The message carries only the file_id; file_path is what the fake hands out for it later, and
  // its extension can tell the audio type. A null mime leaves the key out altogether.
  util::json mensaje_voz(const std::string& bytes, const std::string& file_path, const char* mime = "audio/ogg") {
    std::string id = tg.add_file(bytes, file_path);
    util::json voz = {{"file_id", id}, {"duration", 2}};
    if (mime) voz["mime_type"] = mime;
    return util::json{{"chat", {{"id", 42}}}, {"voice", voz}};
  }
  // The list is also empty when the folder doesn't exist, so an empty result means no leftovers,
  // not that the folder was used.
  std::vector<std::string> restos() const { return test_tg::archivos_en(base.ruta() / "telegram_audio"); }
};

// The full path of a voice note: download, conversion with ffmpeg, upload of the WAV, clean-up of
// the text and removal of the working files.
TEST_F(NotasDeVoz, OggSeConvierteAWav16kMonoYNoQuedaNada) {
  std::string ogg = test_tg::nota_de_voz("hola kelo, qué hora es");
  ASSERT_FALSE(ogg.empty()) << "espeak-ng and ffmpeg are needed";
  // The fake returns this text whatever the audio says. The outer blanks test the trimming, and
  // the number in words tests the digits added after it: "dos mil veintidós" becomes "dos mil
  // veintidós 2022".
  ai.push_transcription("  dos mil veintidós  ");
  std::string texto = transcribir_audio_telegram(mensaje_voz(ogg, "voice/file_7.oga"), *client);
  EXPECT_EQ(texto, "dos mil veintidós 2022");
  auto reqs = ai.requests("/audio/transcriptions");
  ASSERT_EQ(reqs.size(), 1u);
  const auto* archivo = reqs[0].part("file");
  ASSERT_TRUE(archivo);
  // The _conv.wav ending shows that the converted file was uploaded and not the Ogg that was
  // downloaded.
  EXPECT_TRUE(util::re::fullmatch(R"(tg_audio_\d+_[A-Za-z0-9_-]{6}_conv\.wav)", archivo->filename))
      << archivo->filename;
  // Read from the header of the uploaded bytes. The helper gives {0, 0} for anything that is not a
  // WAV, so a wrong format can't match by accident.
  EXPECT_EQ(test_tg::formato_wav(archivo->content), (std::pair<uint32_t, uint16_t>{16000, 1}));
  EXPECT_EQ(reqs[0].part("model")->content, "gpt-4o-transcribe");
  EXPECT_EQ(reqs[0].part("language")->content, "es");
  EXPECT_EQ(reqs[0].part("prompt")->content, PROMPT_TRANSCRIPCION_TELEGRAM);
  EXPECT_EQ(consola.contar("🎙️ Telegram audio transcrito: dos mil veintidós 2022"), 1u) << consola.todo();
  EXPECT_TRUE(restos().empty());
  // A success leaves no reason. SetUp already consumed whatever an earlier test had left, so a
  // value here would come from this call.
  EXPECT_EQ(_consumir_telegram_audio_error(), std::nullopt);
}

TEST_F(NotasDeVoz, SinFfmpegGuardaLaRazonYNoDejaArchivos) {
  // The note has to be made before PATH changes, because making it needs espeak-ng and ffmpeg too.
  std::string ogg = test_tg::nota_de_voz("hola");
  ASSERT_FALSE(ogg.empty());
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // replaces the variable.
  std::string path_anterior = std::getenv("PATH");
  ::setenv("PATH", (base.ruta() / "sin_programas").c_str(), 1);
  std::string texto = transcribir_audio_telegram(mensaje_voz(ogg, "voice/file_8.oga"), *client);
  ::setenv("PATH", path_anterior.c_str(), 1);
  EXPECT_EQ(texto, "");
  EXPECT_EQ(_consumir_telegram_audio_error(), MSG_FALTA_FFMPEG);
  // Without a conversion the Ogg is not sent as a fallback: no transcription request is made at
  // all.
  EXPECT_TRUE(ai.requests("/audio/transcriptions").empty());
  EXPECT_TRUE(restos().empty());
}

// ffmpeg is there: the note is what failed, not a missing program.
TEST_F(NotasDeVoz, OggIlegibleDiceQueNoSePudoConvertir) {
  // The bytes are plain text under an Ogg name and media type, so ffmpeg starts and fails. The
  // reason must differ from MSG_FALTA_FFMPEG, or the user would be told about a program that is in
  // fact there.
  std::string texto = transcribir_audio_telegram(mensaje_voz("no es audio", "voice/file_9.oga"), *client);
  EXPECT_EQ(texto, "");
  EXPECT_EQ(_consumir_telegram_audio_error(), "No pude convertir esa nota de voz.");
  EXPECT_TRUE(ai.requests("/audio/transcriptions").empty());
  EXPECT_EQ(consola.contar("⚠️ ffmpeg no pudo convertir el audio de Telegram."), 1u);
  EXPECT_TRUE(restos().empty());
}

// An MP3 takes the opposite order to an Ogg: it is uploaded untouched first and converted to WAV
// only after that request fails.
TEST_F(NotasDeVoz, Mp3SeEnviaTalCualYSeReintentaEnWav) {
  std::string mp3 = test_tg::nota_de_voz("buenos días", "mp3");
  ASSERT_FALSE(mp3.empty());
  // The error answers the first request and the transcription the second, so the text can only
  // come from the retry.
  ai.push_error(fakes::kTranscriptions, fakes::FakeError::server_error());
  ai.push_transcription("buenos días");
  // Sent under "audio" instead of "voice", which is how Telegram delivers a music file.
  auto msg = util::json{{"chat", {{"id", 42}}},
                        {"audio", {{"file_id", tg.add_file(mp3, "music/file_3.mp3")}, {"mime_type", "audio/mpeg"}}}};
  EXPECT_EQ(transcribir_audio_telegram(msg, *client), "buenos días");
  auto reqs = ai.requests("/audio/transcriptions");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(util::re::search(R"(\.mp3$)", reqs[0].part("file")->filename));
  EXPECT_TRUE(util::re::search(R"(_conv\.wav$)", reqs[1].part("file")->filename));
  EXPECT_EQ(consola.contar("⚠️ Error transcribiendo audio de Telegram: "), 1u);
  EXPECT_EQ(consola.contar("🎙️ Telegram audio transcrito (wav): buenos días"), 1u);
  EXPECT_TRUE(restos().empty());
}

TEST_F(NotasDeVoz, DosFallosDejanLaRazonMp3OWav) {
  std::string ogg = test_tg::nota_de_voz("hola");
  ASSERT_FALSE(ogg.empty());
  // Two errors, one for each attempt; with a single one the second attempt would not fail.
  ai.push_error(fakes::kTranscriptions, fakes::FakeError::server_error());
  ai.push_error(fakes::kTranscriptions, fakes::FakeError::server_error());
  // no extension and no media type: taken as .ogg and converted first
  EXPECT_EQ(transcribir_audio_telegram(mensaje_voz(ogg, "voice/file_sin_extension", nullptr), *client), "");
  auto reqs = ai.requests("/audio/transcriptions");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(util::re::search(R"(_conv\.wav$)", reqs[0].part("file")->filename));
  // The names include a part that varies from file to file, so equal names mean the same WAV is
  // uploaded twice, with no second conversion.
  EXPECT_EQ(reqs[0].part("file")->filename, reqs[1].part("file")->filename);
  EXPECT_EQ(consola.contar("⚠️ Error transcribiendo audio convertido: "), 1u);
  EXPECT_EQ(_consumir_telegram_audio_error(), MSG_AUDIO_MP3_WAV);
  EXPECT_TRUE(restos().empty());
}

// The fake knows this file but gives no path for it, so getFile fails before there is any audio.
// This ends in an empty text and a console line, while a failed conversion also leaves a reason to
// consume.
TEST_F(NotasDeVoz, DescargaFallidaNoDejaRazon) {
  auto msg = util::json{{"voice", {{"file_id", tg.add_file_without_path("x")}}}};
  EXPECT_EQ(transcribir_audio_telegram(msg, *client), "");
  EXPECT_EQ(consola.contar("⚠️ Error en getFile (audio) de Telegram: "), 1u) << consola.todo();
  EXPECT_EQ(_consumir_telegram_audio_error(), std::nullopt);
}

// Builds photo messages and reads back the index that common photos are recorded in.
class Fotos : public ConServicios {
 protected:
  // Telegram lists the sizes of a photo from smallest to largest. Only the last one is registered
  // in the fake, so the right bytes are stored only if the code picks that one.
  util::json mensaje_foto(const std::string& bytes, const std::string& caption = "") {
    util::json m = {
        {"chat", {{"id", 42}}},
        {"photo", util::json::array({{{"file_id", "small"}}, {{"file_id", tg.add_file(bytes, "photos/file_1.jpg")}}})}};
    if (!caption.empty()) m["caption"] = caption;
    return m;
  }
  // When nothing can be loaded this gives a JSON null instead of throwing, so a missing index
  // shows up as a failed check on its type or size.
  util::json indice() {
    return util::cargar_json(base.ruta() / "imagenes" / "imagenes_kelo.json").valor.value_or(nullptr);
  }
};

TEST_F(Fotos, FotoComunSeGuardaConSuDescripcion) {
  std::string jpg = test_tg::jpeg();
  ASSERT_FALSE(jpg.empty());
  // The vision model is asked about every photo, to find out if it is a bill. "null" means it is
  // not, and each photo needs its own queued answer.
  ai.push_response({"null"});
  EXPECT_EQ(guardar_imagen_telegram(mensaje_foto(jpg, "  mi perro en la playa "), *client),
            "Listo, guardé la imagen con esa descripción en mis imágenes locales.");
  ai.push_response({"null"});
  guardar_imagen_telegram(mensaje_foto(jpg), *client);

  auto idx = indice();
  ASSERT_TRUE(idx.is_array());
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(idx[0]["descripcion"], "mi perro en la playa");
  EXPECT_EQ(idx[1]["descripcion"], "Sin descripción");
  // both photos arrived within one second with the same id ending: both files are kept
  EXPECT_NE(idx[0]["archivo"], idx[1]["archivo"]);
  // Two photos and the index file itself.
  EXPECT_EQ(test_tg::archivos_en(base.ruta() / "imagenes").size(), 3u);
  std::string archivo = idx[0]["archivo"];
  EXPECT_TRUE(util::re::fullmatch(R"(img_(\d+)_[A-Za-z0-9_-]{6}\.jpg)", archivo)) << archivo;
  // The timestamp starts at position 4, after "img_", and runs to the next underscore. In
  // img_1700000000_abc123.jpg that underscore is at 14, so 14 - 4 = 10 digits are compared with
  // the index entry.
  EXPECT_EQ(archivo.substr(4, archivo.find('_', 4) - 4), std::to_string(idx[0]["timestamp"].get<long long>()));
  EXPECT_EQ(test::leer(base.ruta() / "imagenes" / archivo), jpg);
  // the index file keeps its layout: 2-space indent, non-ASCII as is
  EXPECT_NE(test::leer(base.ruta() / "imagenes" / "imagenes_kelo.json").find("\n  {\n    \"archivo\""),
            std::string::npos);

  // the vision request carries the largest size as a JPEG data URL
  auto vision = ai.requests("/responses");
  ASSERT_EQ(vision.size(), 2u);
  const auto& cuerpo = *vision[0].json_body;
  EXPECT_EQ(cuerpo["model"], "gpt-4.1-mini");
  EXPECT_EQ(cuerpo["temperature"], 0.0);
  // Comparing with the encoded original shows that the photo is sent byte for byte, without being
  // resized or compressed again.
  EXPECT_EQ(cuerpo["input"][0]["content"][1]["image_url"], "data:image/jpeg;base64," + fakes::base64_encode(jpg));

  auto encontradas = buscar_imagenes_relacionadas("fotos del perro");
  // "perro" appears in the first description only; the default text of the second photo doesn't
  // match.
  ASSERT_EQ(encontradas.size(), 1u);
  EXPECT_EQ(encontradas[0]["archivo"], archivo);
  // Every word of this request is dropped as too general. The search must then return nothing, not
  // every stored photo.
  EXPECT_TRUE(buscar_imagenes_relacionadas("muéstrame la foto").empty());
  EXPECT_EQ(consola.contar("🖼️ [DEBUG] No hay palabras clave útiles para buscar imágenes."), 1u);
}

// A recognised bill leaves the path of common photos: it gets a file name built from its data, a
// line in the notes and a reload of the RAG, but no entry in the image index.
TEST_F(Fotos, ReciboDeLuzDaElResumenYUnaNota) {
  std::string jpg = test_tg::jpeg("white");
  struct Mantenimiento : core::MantenimientoIndice {
    int recargas = 0;
    void recargar_rag_en_memoria() override { ++recargas; }
  };
  auto mant = std::make_shared<Mantenimiento>();
  core::instalar_mantenimiento_indice(mant);
  // Refers to the counter inside the object that was just installed, so it shows the reloads made
  // later by the code under test.
  const int& recargas = mant->recargas;
  // The answer comes inside a code fence and with the amount as a string, so both the unwrapping
  // and the conversion to a number are exercised.
  ai.push_response(
      {"```json\n{\"empresa\": \"CFE\", \"monto_a_pagar\": \"1234.5\", \"numero_servicio\": \"5550\", "
       "\"periodo_facturado\": \"ENE-FEB 2024\", \"fecha_vencimiento\": \"2024-03-05\"}\n```"});
  auto r = guardar_imagen_telegram(mensaje_foto(jpg, "recibo"), *client);
  ASSERT_TRUE(r);
  // The summary shows the amount with two decimals, 1234.50, while the note checked below keeps
  // 1234.5.
  EXPECT_EQ(
      *r,
      "🧾 **Recibo de luz detectado**\n\n🏢 Empresa: CFE\n📅 Vencimiento: 2024-03-05\n💰 Monto: 1234.50 MXN\n"
      "🔢 Servicio: 5550\n🗓️ Periodo: ENE-FEB 2024");
  EXPECT_EQ(recargas, 1);
  EXPECT_EQ(consola.contar("📚 RAG recargado tras guardar recibo de luz (Telegram)."), 1u);
  EXPECT_FALSE(std::filesystem::exists(base.ruta() / "imagenes" / "imagenes_kelo.json"));
  auto imgs = test_tg::archivos_en(base.ruta() / "imagenes");
  ASSERT_EQ(imgs.size(), 1u);
  EXPECT_TRUE(util::re::fullmatch(R"(recibo_CFE_SRV-5550_\d{8}-\d{6}\.jpg)", imgs[0])) << imgs[0];
  std::string notas = test::leer(base.ruta() / "documentos" / "notas_kelo.txt");
  EXPECT_NE(
      notas.find("RECIBO LUZ | CFE | Servicio: 5550 | Periodo: ENE-FEB 2024 | Vence: 2024-03-05 | Monto: 1234.5 MXN"),
      std::string::npos)
      << notas;
}

// Three troubled photos, none of which may be lost: an invalid record, a failed vision request,
// and a good bill whose RAG reload throws.
TEST_F(Fotos, ReciboMalFormadoOFallidoEsFotoComun) {
  std::string jpg = test_tg::jpeg();
  // The service number is a number where the record demands a string. That rejects the whole
  // record, even with a valid company, and the photo is stored as a common one.
  ai.push_response({R"({"empresa": "CFE", "numero_servicio": 5550})"});
  guardar_imagen_telegram(mensaje_foto(jpg, "recibo raro"), *client);
  ai.push_error(fakes::kResponses, fakes::FakeError::server_error());
  guardar_imagen_telegram(mensaje_foto(jpg, "sin vision"), *client);
  struct MantenimientoOcupado : core::MantenimientoIndice {
    void recargar_rag_en_memoria() override { throw std::runtime_error("índice ocupado"); }
  };
  core::instalar_mantenimiento_indice(std::make_shared<MantenimientoOcupado>());
  ai.push_response({R"({"empresa": "CFE"})"});
  // The reload runs after the bill is recognised, so its exception is only logged and the user
  // still gets the summary.
  EXPECT_NE(guardar_imagen_telegram(mensaje_foto(jpg, "recibo"), *client)->find("Recibo de luz"), std::string::npos);

  EXPECT_EQ(consola.contar("⚠️ Error procesando recibo de luz desde Telegram: "), 1u) << consola.todo();
  EXPECT_EQ(consola.contar("⚠️ No se pudo recargar el RAG tras recibo de luz: índice ocupado"), 1u);
  auto idx = indice();
  // Only the first two photos are indexed, each with its caption; the third was handled as a bill.
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(idx[0]["descripcion"], "recibo raro");
  EXPECT_EQ(idx[1]["descripcion"], "sin vision");
}

// Separates a photo that can't be downloaded, which gives the user a text, from a message without
// any photo, which gives nullopt, and then checks the recovery from a damaged index.
TEST_F(Fotos, FallosDeDescargaEIndiceDanado) {
  EXPECT_EQ(guardar_imagen_telegram(
                util::json{{"photo", util::json::array({{{"file_id", tg.add_file_without_path("x")}}})}}, *client),
            "Hubo un problema al descargar la imagen desde Telegram.");
  // An empty list of sizes counts as no photo, the same as a message without the key.
  EXPECT_EQ(guardar_imagen_telegram(util::json{{"photo", util::json::array()}}, *client), std::nullopt);
  EXPECT_EQ(guardar_imagen_telegram(util::json{{"text", "hola"}}, *client), std::nullopt);

  // an unreadable index is kept aside, never silently overwritten
  std::filesystem::create_directories(base.ruta() / "imagenes");
  std::ofstream(base.ruta() / "imagenes" / "imagenes_kelo.json") << "[{roto";
  ai.push_response({"null"});
  guardar_imagen_telegram(mensaje_foto(test_tg::jpeg(), "gato"), *client);
  EXPECT_EQ(consola.contar("⚠️ Error leyendo índice de imágenes: "), 1u);
  // The new index starts again with just this photo; nothing is salvaged from the damaged one.
  EXPECT_EQ(indice().size(), 1u);
  bool apartado = false;
  for (const auto& n : test_tg::archivos_en(base.ruta() / "imagenes"))
    if (n.rfind("imagenes_kelo.json.bad-", 0) == 0) apartado = true;
  EXPECT_TRUE(apartado);
}

}  // namespace
}  // namespace kelo::telegram
