// The OpenAI fake: it answers like the documented API and refuses what the API refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fakes/audio.h"
#include "fakes/fake_openai.h"
#include "util/http.h"
#include "util/proceso.h"

namespace kelo::fakes {
namespace {

using util::http_post_json;
using util::HttpOpciones;
using util::ParteMultipart;

class OpenAI : public ::testing::Test {
 protected:
  void SetUp() override { ai_.start(); }
  HttpOpciones auth(const std::string& key = "sk-test-kelo-0123456789") {
    HttpOpciones op;
    op.cabeceras = {{"Authorization", "Bearer " + key}};
    return op;
  }
  util::HttpRespuesta post(const std::string& ep, const json& body) {
    return http_post_json(ai_.base_url() + "/" + ep, body.dump(), auth());
  }
  static json cuerpo(const util::HttpRespuesta& r) { return json::parse(r.body); }
  // Same rule as the SDKs' output_text.
  static std::string output_text(const json& resp) {
    std::string out;
    for (const auto& it : resp["output"])
      if (it["type"] == "message")
        for (const auto& p : it["content"])
          if (p["type"] == "output_text") out += p["text"].get<std::string>();
    return out;
  }
  static void es_error_openai(const util::HttpRespuesta& r, int status, const std::string& contiene) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.headers.at("content-type").rfind("application/json", 0), 0u);
    json j = json::parse(r.body);
    ASSERT_TRUE(j.contains("error")) << r.body;
    for (const char* k : {"message", "type", "param", "code"}) EXPECT_TRUE(j["error"].contains(k)) << k;
    EXPECT_NE(j["error"]["message"].get<std::string>().find(contiene), std::string::npos) << r.body;
  }
  FakeOpenAI ai_;
};

json chat_valido() {
  return json::parse(R"({"model": "gpt-4o-mini", "messages": [{"role": "system", "content": "Eres Kelo."},
                        {"role": "user", "content": "¿Qué es un voltio?"}], "temperature": 0.1})");
}

TEST_F(OpenAI, ChatRoundTripThroughOurHttpLayer) {
  ai_.push_chat("Una unidad de tensión.");
  ai_.push_chat_refusal("No puedo ayudar con eso.");
  auto r = post("chat/completions", chat_valido());
  ASSERT_TRUE(r.ok()) << r.body;
  EXPECT_EQ(ai_.base_url().rfind("http://127.0.0.1:", 0), 0u);
  json j = cuerpo(r);
  EXPECT_EQ(j["object"], "chat.completion");
  EXPECT_EQ(j["choices"][0]["message"]["content"], "Una unidad de tensión.");
  EXPECT_EQ(j["choices"][0]["finish_reason"], "stop");
  EXPECT_FALSE(r.headers["x-request-id"].empty());

  json j2 = cuerpo(post("chat/completions", chat_valido()));
  EXPECT_TRUE(j2["choices"][0]["message"]["content"].is_null());
  EXPECT_EQ(j2["choices"][0]["message"]["refusal"], "No puedo ayudar con eso.");
  EXPECT_EQ(cuerpo(post("chat/completions", chat_valido()))["choices"][0]["message"]["content"],
            "Respuesta de prueba.");

  auto reqs = ai_.requests("/chat/completions");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-test-kelo-0123456789");
  EXPECT_EQ((*reqs[0].json_body)["messages"][1]["content"], "¿Qué es un voltio?");
  EXPECT_TRUE(ai_.rejected().empty());
}

TEST_F(OpenAI, WrongOrMissingKeyIs401) {
  auto r = http_post_json(ai_.base_url() + "/chat/completions", chat_valido().dump(), auth("sk-otra"));
  es_error_openai(r, 401, "Incorrect API key");
  EXPECT_EQ(cuerpo(r)["error"]["code"], "invalid_api_key");
  auto r2 = http_post_json(ai_.base_url() + "/embeddings", R"({"model": "text-embedding-3-small", "input": "x"})");
  es_error_openai(r2, 401, "API key");
  EXPECT_EQ(ai_.rejected().size(), 2u);

  // The model list, the cheap request that proves a key, checks it the same way.
  es_error_openai(util::http_get(ai_.base_url() + "/models", {}, auth("sk-otra")), 401, "Incorrect API key");
  auto lista = util::http_get(ai_.base_url() + "/models", {}, auth());
  ASSERT_TRUE(lista.ok()) << lista.body;
  json l = cuerpo(lista);
  EXPECT_EQ(l["object"], "list");
  ASSERT_FALSE(l["data"].empty());
  for (const auto& m : l["data"]) {
    EXPECT_EQ(m["object"], "model");
    EXPECT_TRUE(m["id"].is_string() && m["created"].is_number_integer() && m["owned_by"].is_string()) << m;
  }
}

TEST_F(OpenAI, RejectsRequestsThatDoNotMatchTheDocumentedShape) {
  struct Caso {
    const char* endpoint;
    std::string body;
    const char* mensaje;
  };
  json sin_messages = chat_valido();
  sin_messages["message"] = sin_messages["messages"];
  sin_messages.erase("messages");
  json temp = chat_valido();
  temp["temperature"] = 3;
  json rol = chat_valido();
  rol["messages"][1]["role"] = "usuario";
  json rf = chat_valido();
  rf["response_format"] = {{"type", "json"}};
  const std::string img_mala =
      R"({"model": "gpt-4.1-mini", "input": [{"role": "user", "content": [{"type": "input_text", "text": "Lee"},
         {"type": "input_image", "image_url": "data:image/jpeg;base64,/9j/4AA QSk", "detail": "auto"}]}]})";
  const std::vector<Caso> casos = {
      {kChat, sin_messages.dump(), "Unrecognized request argument supplied: message"},
      {kChat, R"({"messages": [{"role": "user", "content": "hola"}]})", "model"},
      {kChat, R"({"model": "gpt-4o-mini", "messages": []})", "messages"},
      {kChat, temp.dump(), "temperature"},
      {kChat, rol.dump(), "usuario"},
      {kChat, rf.dump(), "response_format"},
      {kChat, "{\"model\": \"gpt-4o-mini\", \"messages\": [", "could not parse the JSON body"},
      {kResponses, R"({"model": "gpt-4.1-mini", "input": "hola", "tools": [{"type": "websearch"}]})", "websearch"},
      {kResponses, R"({"model": "gpt-4.1-mini"})", "input"},
      {kResponses, img_mala, "image_url"},
      {kResponses,
       R"({"model": "gpt-4.1-mini", "input": [{"role": "user", "content": [{"type": "text", "text": "x"}]}]})",
       "'text'"},
      {kSpeech, R"({"model": "gpt-4o-mini-tts", "voice": "maria", "input": "hola"})", "voice"},
      {kSpeech, R"({"model": "gpt-4o-mini-tts", "voice": "alloy", "input": "hola", "response_format": "ogg"})",
       "response_format"},
      {kSpeech, json{{"model", "tts-1"}, {"voice", "alloy"}, {"input", std::string(4097, 'a')}}.dump(), "4096"},
      {kSpeech, R"({"model": "tts-1", "voice": "alloy", "text": "hola"})",
       "Unrecognized request argument supplied: text"},
      {kEmbeddings, R"({"model": "text-embedding-3-small", "input": ["uno", ""]})", "input"},
      {kEmbeddings, R"({"model": "text-embedding-3-small", "input": "uno", "encoding_format": "bytes"})",
       "encoding_format"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.endpoint) + " " + c.body.substr(0, 80));
    auto r = http_post_json(ai_.base_url() + "/" + c.endpoint, c.body, auth());
    es_error_openai(r, 400, c.mensaje);
  }
  EXPECT_EQ(ai_.rejected().size(), casos.size());

  // JSON sent as a form is refused as well.
  auto form = util::http_post_form(ai_.base_url() + "/chat/completions", {{"model", "gpt-4o-mini"}}, auth());
  es_error_openai(form, 400, "Content-Type");
  auto ruta = util::http_get(ai_.base_url() + "/chat/completion", {}, auth());
  es_error_openai(ruta, 404, "Invalid URL");
}

TEST_F(OpenAI, TranscriptionMultipart) {
  const std::string wav = wav_16k(0.5);
  ai_.push_transcription("Apaga la luz del taller.");
  auto ok = util::http_post_multipart(
      ai_.base_url() + "/audio/transcriptions",
      {ParteMultipart::campo("model", "gpt-4o-transcribe"), ParteMultipart::campo("language", "es"),
       ParteMultipart::campo("prompt", "Kelo, luces, taller"), ParteMultipart::campo("temperature", "0"),
       ParteMultipart::datos("file", wav, "kelo_input.wav", "audio/wav")},
      auth());
  ASSERT_TRUE(ok.ok()) << ok.body;
  EXPECT_EQ(cuerpo(ok)["text"], "Apaga la luz del taller.");
  auto req = ai_.requests("/audio/transcriptions").at(0);
  ASSERT_NE(req.part("file"), nullptr);
  EXPECT_EQ(req.part("file")->filename, "kelo_input.wav");
  EXPECT_EQ(req.part("file")->content_type, "audio/wav");
  EXPECT_EQ(req.part("file")->content, wav);
  EXPECT_EQ(req.part("language")->content, "es");

  auto texto = util::http_post_multipart(
      ai_.base_url() + "/audio/transcriptions",
      {ParteMultipart::campo("model", "whisper-1"), ParteMultipart::campo("response_format", "text"),
       ParteMultipart::datos("file", wav, "a.wav", "audio/wav")},
      auth());
  ASSERT_TRUE(texto.ok());
  EXPECT_EQ(texto.body, "texto de prueba\n");

  struct Caso {
    std::vector<ParteMultipart> partes;
    const char* mensaje;
  };
  const std::vector<Caso> malos = {
      {{ParteMultipart::campo("model", "gpt-4o-transcribe"), ParteMultipart::datos("files", wav, "a.wav", "audio/wav")},
       "files"},
      {{ParteMultipart::datos("file", wav, "a.wav", "audio/wav")}, "model"},
      {{ParteMultipart::campo("model", "gpt-4o-transcribe"), ParteMultipart::campo("file", wav)}, "file"},
      {{ParteMultipart::campo("model", "gpt-4o-transcribe"), ParteMultipart::datos("file", wav, "a.txt", "text/plain")},
       "Invalid file format"},
      {{ParteMultipart::campo("model", "gpt-4o-transcribe"), ParteMultipart::campo("language", "spanish"),
        ParteMultipart::datos("file", wav, "a.wav", "audio/wav")},
       "ISO-639-1"},
      {{ParteMultipart::campo("model", "gpt-4o-transcribe"), ParteMultipart::campo("response_format", "text"),
        ParteMultipart::datos("file", wav, "a.wav", "audio/wav")},
       "response_format"},
  };
  for (const auto& c : malos)
    es_error_openai(util::http_post_multipart(ai_.base_url() + "/audio/transcriptions", c.partes, auth()), 400,
                    c.mensaje);
  es_error_openai(http_post_json(ai_.base_url() + "/audio/transcriptions", R"({"model": "whisper-1"})", auth()), 400,
                  "multipart/form-data");
}

TEST_F(OpenAI, ResponsesWithWebSearchAndImage) {
  ai_.push_response({"Hoy en Valencia ", "hace 31 °C."});
  auto r = post("responses", json::parse(R"({"model": "gpt-4.1-mini", "input": "¿Qué tiempo hace?",
                                              "tools": [{"type": "web_search"}]})"));
  ASSERT_TRUE(r.ok()) << r.body;
  json j = cuerpo(r);
  EXPECT_EQ(j["status"], "completed");
  EXPECT_EQ(j["output"][0]["type"], "web_search_call");
  EXPECT_EQ(j["output"][1]["content"].size(), 2u);
  EXPECT_EQ(output_text(j), "Hoy en Valencia hace 31 °C.");

  for (const char* detalle : {R"(, "detail": "auto")", ""}) {
    std::string body =
        std::string(R"({"model": "gpt-4.1-mini", "temperature": 0, "input": [{"role": "user", "content": [
        {"type": "input_text", "text": "Lee esta factura."},
        {"type": "input_image", "image_url": "data:image/jpeg;base64,/9j/4AAQSkZJRg==")") +
        detalle + "}]}]}";
    auto ri = http_post_json(ai_.base_url() + "/responses", body, auth());
    ASSERT_TRUE(ri.ok()) << ri.body;
    json ji = cuerpo(ri);
    EXPECT_EQ(ji["output"][0]["type"], "reasoning");
    EXPECT_EQ(output_text(ji), "Respuesta web de prueba.");
  }
  for (const char* tool : {"web_search_2025_08_26", "web_search_preview", "web_search_preview_2025_03_11"})
    EXPECT_TRUE(post("responses", json{{"model", "gpt-4.1-mini"}, {"input", "x"}, {"tools", {{{"type", tool}}}}}).ok());

  ai_.push_response_json(json::parse(R"({"object": "response", "status": "failed", "output": [],
                                         "error": {"code": "server_error", "message": "fallo"}})"));
  json fallida = cuerpo(post("responses", json{{"model", "gpt-4.1-mini"}, {"input", "x"}}));
  EXPECT_EQ(fallida["status"], "failed");
  EXPECT_EQ(output_text(fallida), "");
}

TEST_F(OpenAI, SpeechWavIsStreamedStyleAndMp3Decodes) {
  auto corto =
      post("audio/speech",
           json{{"model", "gpt-4o-mini-tts"}, {"voice", "alloy"}, {"input", "Hola."}, {"response_format", "wav"}});
  auto largo = post("audio/speech", json{{"model", "gpt-4o-mini-tts"},
                                         {"voice", "alloy"},
                                         {"input", "Son las diez y cuarto de la mañana del lunes."},
                                         {"response_format", "wav"}});
  ASSERT_TRUE(corto.ok() && largo.ok());
  const std::string& w = corto.body;
  ASSERT_GT(w.size(), 44u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(w.substr(4, 4), std::string(4, '\xFF'));
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  uint32_t rate;
  uint16_t canales, bits;
  std::memcpy(&canales, w.data() + 22, 2);
  std::memcpy(&rate, w.data() + 24, 4);
  std::memcpy(&bits, w.data() + 34, 2);
  EXPECT_EQ(canales, 1);
  EXPECT_EQ(rate, 24000u);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(w.substr(40, 4), std::string(4, '\xFF'));
  EXPECT_EQ(w, FakeOpenAI::wav_for("Hola."));
  EXPECT_GT(largo.body.size(), corto.body.size());

  auto mp3 = post("audio/speech", json{{"model", "tts-1"}, {"voice", "nova"}, {"input", "Prueba de audio."}});
  ASSERT_TRUE(mp3.ok()) << mp3.body;
  EXPECT_EQ(mp3.headers["content-type"], "audio/mpeg");
  util::OpcionesProceso op;
  op.entrada = mp3.body;
  op.timeout_s = 30;
  auto dec = util::ejecutar_proceso(
      {"ffmpeg", "-hide_banner", "-v", "error", "-f", "mp3", "-i", "pipe:0", "-f", "null", "-"}, op);
  EXPECT_TRUE(dec.exito()) << dec.errores;
  EXPECT_EQ(dec.errores, "");
}

TEST_F(OpenAI, EmbeddingsAreDeterministicNormalisedAndIndexed) {
  auto r = post("embeddings", json::parse(R"({"model": "text-embedding-3-small", "encoding_format": "float",
      "input": ["la factura de la luz de agosto", "factura de luz de agosto", "receta de tortilla de patatas"]})"));
  ASSERT_TRUE(r.ok()) << r.body;
  json j = cuerpo(r);
  ASSERT_EQ(j["data"].size(), 3u);
  std::vector<std::vector<double>> v(3);
  for (const auto& d : j["data"]) v[d["index"].get<size_t>()] = d["embedding"].get<std::vector<double>>();
  auto dot = [](const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
  };
  EXPECT_EQ(v[0].size(), 1536u);
  EXPECT_NEAR(dot(v[0], v[0]), 1.0, 1e-5);
  EXPECT_GT(dot(v[0], v[1]), dot(v[0], v[2]));
  auto esperado = FakeOpenAI::embedding_for("la factura de la luz de agosto");
  EXPECT_NEAR(v[0][7], esperado[7], 1e-7);

  ai_.set_embeddings_reversed(true);
  auto b64 = post("embeddings", json::parse(R"({"model": "text-embedding-3-small", "encoding_format": "base64",
      "input": ["uno", "dos"], "dimensions": 256})"));
  ASSERT_TRUE(b64.ok()) << b64.body;
  json jb = cuerpo(b64);
  EXPECT_EQ(jb["data"][0]["index"], 1);
  std::string bytes = base64_decode(jb["data"][1]["embedding"].get<std::string>());
  ASSERT_EQ(bytes.size(), 256u * 4);
  std::vector<float> f(256);
  std::memcpy(f.data(), bytes.data(), bytes.size());
  EXPECT_EQ(f, FakeOpenAI::embedding_for("uno", 256));
}

TEST_F(OpenAI, ScriptedErrorsDelaysAndHooks) {
  ai_.push_error(kChat, FakeError::rate_limit(2));
  ai_.push_error("*", FakeError::bad_gateway_html());
  auto r1 = post("chat/completions", chat_valido());
  es_error_openai(r1, 429, "Rate limit");
  EXPECT_EQ(r1.headers["retry-after"], "2");
  auto r2 = post("chat/completions", chat_valido());
  EXPECT_EQ(r2.status, 502);
  EXPECT_NE(r2.body.find("Bad Gateway"), std::string::npos);
  EXPECT_TRUE(post("chat/completions", chat_valido()).ok());
  // A malformed request is reported as malformed even when an error is scripted.
  ai_.push_error(kChat, FakeError::server_error());
  es_error_openai(post("chat/completions", json{{"model", "x"}}), 400, "messages");
  es_error_openai(post("chat/completions", chat_valido()), 500, "server had an error");

  ai_.set_hook(kChat, [](const Request& q) -> std::optional<FakeReply> {
    std::string ultimo = (*q.json_body)["messages"].back()["content"];
    if (ultimo.find("eco") == std::string::npos) return std::nullopt;
    FakeReply rep;
    rep.body = json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", ultimo}}}}}}}.dump();
    return rep;
  });
  json eco = chat_valido();
  eco["messages"][1]["content"] = "eco: hola";
  EXPECT_EQ(cuerpo(post("chat/completions", eco))["choices"][0]["message"]["content"], "eco: hola");

  ai_.set_delay(kEmbeddings, std::chrono::milliseconds(800));
  HttpOpciones op = auth();
  op.timeout_ms = 150;
  auto lenta =
      http_post_json(ai_.base_url() + "/embeddings", R"({"model": "text-embedding-3-small", "input": "x"})", op);
  EXPECT_FALSE(lenta.respondio());
}

}  // namespace
}  // namespace kelo::fakes
