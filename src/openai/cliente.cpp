/*
 * Sends chat, responses, speech, transcription and embeddings requests to the OpenAI API over HTTP
 * and turns the answers into text, audio bytes or float vectors. HTTP failures go through
 * lanzar_error, so callers get an ErrorOpenAI whose class says what the user can do. Chat and
 * /responses texts are held to one size limit, and a body too large to read whole still yields the
 * start of its text. A streamed chat passes its bytes through LectorFlujoChat and embeddings pass
 * through a SAX reader, so neither builds a JSON tree of the whole answer. The process-wide client
 * and the key inside it have separate mutexes, which lets a new key take effect while other
 * threads hold the client.
 */
#include "openai/cliente.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "openai/fallos.h"
#include "util/acotado.h"
#include "util/ajustes.h"
#include "util/http.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/sistema.h"

namespace kelo::openai {
namespace {

using util::json;

// In milliseconds, so two minutes. The chat value also serves the /responses requests, with or
// without an image.
constexpr long kTimeoutChatMs = 120000;
constexpr long kTimeoutAudioMs = 120000;
constexpr long kTimeoutEmbMs = 120000;
// A text answer is kept to this size (what is shown, spoken, published and kept), and its
// JSON body is read to this size at most.
constexpr size_t kMaxTextoRespuesta = size_t{16} * 1024;
// 4194304 bytes, 256 times the text limit, because escapes and other items around the text can
// make the JSON much longer than the text itself.
constexpr uint64_t kMaxCuerpoRespuesta = uint64_t{4} << 20;

// The answer text within its limit, with a console line when it was longer.
std::string acotar_respuesta(std::string texto, bool cortada = false) {
  // `cortada` means the caller already holds a cut text, so the notice is logged even when the
  // length is now within the limit. A text of exactly 16384 bytes passes untouched.
  if (!cortada && texto.size() <= kMaxTextoRespuesta) return texto;
  util::log("⚠️ La respuesta de OpenAI era demasiado larga; se cortó a 16 KiB.");
  return util::cortar_utf8(texto, kMaxTextoRespuesta);
}

// A time-out is tested first and given its class by hand: status 0 alone would be classified as
// sin_conexion.
[[noreturn]] void lanzar_error(const util::HttpRespuesta& r) {
  if (r.agotada) throw ErrorOpenAI(ClaseErrorOpenAI::sin_respuesta, "OpenAI no respondió a tiempo: " + r.error, 0);
  if (!r.respondio()) throw ErrorOpenAI("Connection error: " + r.error, 0);
  std::string msg;
  std::string code;
  std::string type;
  auto p = util::parsear_json(r.body);
  // The error body is optional and each member is read after a type check, so a 502 with an HTML
  // page still ends as "Error code: 502" instead of a JSON exception.
  if (p && p.valor->is_object() && p.valor->contains("error") && (*p.valor)["error"].is_object()) {
    const auto& e = (*p.valor)["error"];
    if (e.contains("message") && e["message"].is_string()) msg = e["message"].get<std::string>();
    if (e.contains("code") && e["code"].is_string()) code = e["code"].get<std::string>();
    if (e.contains("type") && e["type"].is_string()) type = e["type"].get<std::string>();
  }
  std::string texto = "Error code: " + std::to_string(r.status);
  if (!msg.empty()) texto += " - " + msg;
  // The service's message may quote the key it was sent, so the text passes through redactar
  // before callers can log or show it. Code and type go along because the constructor derives the
  // class from them, for example to tell an empty balance from a rate limit.
  throw ErrorOpenAI(util::redactar(texto), r.status, code, type);
}

// The HTTP exchange itself succeeded, hence status 200 in the exception, which
// clasificar_error_openai maps to `otro`.
json parsear_o_lanzar(const std::string& cuerpo) {
  auto p = util::parsear_json(cuerpo);
  if (!p) throw ErrorOpenAI("invalid JSON from the API: " + p.error, 200);
  return std::move(*p.valor);
}

// Function-local statics are built on first use, so this mutex and the pointer below do not depend
// on the initialisation order of other translation units.
std::mutex& mtx_cliente() {
  static std::mutex m;
  return m;
}
// Returns a reference to the shared pointer itself: touch it with mtx_cliente() held, as cliente()
// and fijar_cliente() do.
std::shared_ptr<const ClienteOpenAI>& cliente_global() {
  static std::shared_ptr<const ClienteOpenAI> c;
  return c;
}

}  // namespace

// Either field may carry the quota mark, so 429 with type "insufficient_quota" and an empty code
// is saldo_agotado, while 429 with any other pair is limite_peticiones. Statuses without a case of
// their own, such as 404 or the 200 used for unusable answers, end as `otro`.
ClaseErrorOpenAI clasificar_error_openai(long status, std::string_view code, std::string_view type) {
  if (status == 0) return ClaseErrorOpenAI::sin_conexion;
  if (status == 401 || status == 403) return ClaseErrorOpenAI::clave_rechazada;
  if (status == 429)
    return code == "insufficient_quota" || type == "insufficient_quota" ? ClaseErrorOpenAI::saldo_agotado
                                                                        : ClaseErrorOpenAI::limite_peticiones;
  if (status >= 500 && status <= 599) return ClaseErrorOpenAI::servicio_caido;
  return ClaseErrorOpenAI::otro;
}

// Request paths start with "/", so trailing slashes are dropped from the base: "v1//" becomes
// "v1", and "/models" then gives "v1/models".
ClienteOpenAI::ClienteOpenAI(std::string api_key, std::string base_url)
    : api_key_(std::move(api_key)), base_url_(base_url.empty() ? util::openai_base_url() : std::move(base_url)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  // Registered before the first request, so that messages passed through redactar can have the key
  // removed.
  util::registrar_secreto(api_key_);
}

// The key is copied under the lock: a request that starts while cambiar_clave runs carries the old
// key or the new one, not a mixture.
std::string ClienteOpenAI::autorizacion() const {
  std::lock_guard<std::mutex> lk(mtx_clave_);
  return "Bearer " + api_key_;
}

// Const because holders share the client through pointers to const; the key and its mutex are
// mutable for this. The new key is registered as a secret before it can be used. A request whose
// header is already built goes on with the old key.
void ClienteOpenAI::cambiar_clave(std::string api_key) const {
  util::registrar_secreto(api_key);
  std::lock_guard<std::mutex> lk(mtx_clave_);
  api_key_ = std::move(api_key);
}

// The status alone decides and the body is not examined. The limits are shorter than for the other
// requests: 15 s in all, 10 s of them to connect.
void ClienteOpenAI::comprobar_clave() const {
  util::HttpOpciones op;
  op.timeout_ms = 15000;
  op.connect_timeout_ms = 10000;
  op.cabeceras = {{"Authorization", autorizacion()}};
  util::HttpRespuesta r = util::http_get(base_url_ + "/models", {}, op);
  if (!r.ok()) lanzar_error(r);
}

// A read stopped at `max_bytes` is reported through `truncada`, not as a failure, and the body is
// then incomplete JSON that the caller must not parse as a whole. The default 0 of `max_bytes` is
// what embeddings_planos uses, since it needs the full body. `truncada` is written after a
// success, so callers set it to false beforehand.
std::string ClienteOpenAI::post_json(const std::string& ruta, const std::string& cuerpo, long timeout_ms,
                                     uint64_t max_bytes, bool* truncada) const {
  util::HttpOpciones op;
  op.timeout_ms = timeout_ms;
  op.connect_timeout_ms = 10000;
  op.cabeceras = {{"Authorization", autorizacion()}};
  op.max_bytes = max_bytes;
  util::HttpRespuesta r = util::http_post_json(base_url_ + ruta, cuerpo, op);
  if (!r.ok()) lanzar_error(r);
  if (truncada) *truncada = r.truncada;
  return std::move(r.body);
}

std::string ClienteOpenAI::chat_completion(const std::string& model, const std::vector<MensajeChat>& messages,
                                           std::optional<double> temperature) const {
  json body = json::object();
  body["model"] = model;
  body["messages"] = json::array();
  for (const auto& m : messages) body["messages"].push_back({{"role", m.role}, {"content", m.content}});
  // Without a temperature the member is left out, and the service applies its own default.
  if (temperature) body["temperature"] = *temperature;
  bool truncada = false;
  std::string cuerpo =
      post_json("/chat/completions", util::dump_python(body), kTimeoutChatMs, kMaxCuerpoRespuesta, &truncada);
  if (truncada) {
    // Too large to be read whole: the start of the answer is what is kept.
    if (auto texto = util::prefijo_cadena_json(cuerpo, "content", kMaxTextoRespuesta))
      return acotar_respuesta(std::move(*texto), true);
    throw ErrorOpenAI("the chat completion is larger than " + std::to_string(kMaxCuerpoRespuesta) + " bytes", 200);
  }
  json r = parsear_o_lanzar(cuerpo);
  // Declared outside the try because the throw after it needs the refusal's words.
  std::string rechazo;
  try {
    // at() throws on a missing member or a wrong type; the catch turns that into ErrorOpenAI, so
    // callers handle a single exception type.
    const auto& c = r.at("choices");
    if (c.is_array() && !c.empty()) {
      const auto& msg = c[0].at("message");
      // A refusal takes precedence: content is returned only while `rechazo` is empty. The usual
      // "refusal": null is not a string and leaves it empty.
      if (msg.contains("refusal") && msg["refusal"].is_string()) rechazo = msg["refusal"].get<std::string>();
      const auto& content = msg.at("content");
      if (content.is_string() && rechazo.empty()) return acotar_respuesta(content.get<std::string>());
    }
  } catch (const std::exception& e) {
    throw ErrorOpenAI(std::string("unexpected chat completion: ") + e.what(), 200);
  }
  // Reached with an empty choices list, a null content or a refusal. The class is given by hand
  // because status 200 would be classified as `otro`.
  throw ErrorOpenAI(ClaseErrorOpenAI::respuesta_vacia,
                    rechazo.empty() ? std::string("the model gave no answer") : "the model refused: " + rechazo, 200);
}

// Walks the output list in order, passing over items that are not messages, such as web search
// calls. Two output_text parts "Ho" and "la" give "Hola". A body that is not a JSON object, or has
// no output array, gives an empty string.
std::string extraer_output_text(const std::string& cuerpo_json) {
  auto p = util::parsear_json(cuerpo_json);
  if (!p || !p.valor->is_object()) return "";
  const json& r = *p.valor;
  std::string out;
  if (!r.contains("output") || !r["output"].is_array()) return "";
  for (const auto& item : r["output"]) {
    if (!item.is_object() || item.value("type", "") != "message") continue;
    if (!item.contains("content") || !item["content"].is_array()) continue;
    for (const auto& part : item["content"]) {
      if (part.is_object() && part.value("type", "") == "output_text" && part.contains("text") &&
          part["text"].is_string())
        out += part["text"].get<std::string>();
    }
  }
  return out;
}

namespace {
// Shared ending of response_texto and response_imagen. In a cut body the text sits under "text",
// where chat completions use "content". Unlike chat_completion, a complete answer without text
// gives an empty string and no respuesta_vacia.
std::string comprobar_respuesta(const std::string& cuerpo, bool truncada) {
  if (truncada) {
    if (auto texto = util::prefijo_cadena_json(cuerpo, "text", kMaxTextoRespuesta))
      return acotar_respuesta(std::move(*texto), true);
    throw ErrorOpenAI("the response is larger than " + std::to_string(kMaxCuerpoRespuesta) + " bytes", 200);
  }
  json r = parsear_o_lanzar(cuerpo);
  std::string status =
      r.is_object() && r.contains("status") && r["status"].is_string() ? r["status"].get<std::string>() : "";
  // /responses can report a failed generation inside an HTTP 200 answer; without this test it
  // would pass for an empty text.
  if (status == "failed") {
    std::string msg = "response failed";
    if (r.contains("error") && r["error"].is_object() && r["error"].contains("message") &&
        r["error"]["message"].is_string())
      msg = r["error"]["message"].get<std::string>();
    throw ErrorOpenAI(msg, 200);
  }
  // extraer_output_text takes the raw body and parses it again; the body is limited to 4 MiB,
  // which bounds that second pass.
  return acotar_respuesta(extraer_output_text(cuerpo));
}
}  // namespace

std::string ClienteOpenAI::response_texto(const std::string& model, const std::string& input, bool web_search,
                                          std::optional<double> temperature) const {
  json body = json::object();
  body["model"] = model;
  body["input"] = input;
  // The inner json{{...}} becomes one object and json::array wraps it, giving [{"type":
  // "web_search"}].
  if (web_search) body["tools"] = json::array({json{{"type", "web_search"}}});
  if (temperature) body["temperature"] = *temperature;
  bool truncada = false;
  std::string cuerpo = post_json("/responses", util::dump_python(body), kTimeoutChatMs, kMaxCuerpoRespuesta, &truncada);
  return comprobar_respuesta(cuerpo, truncada);
}

// Serialises the request with a short mark in place of the image, then joins the part before the
// mark, the data URL and the part after it. The JSON tree and its serialised form therefore do not
// hold the image.
std::string ClienteOpenAI::response_imagen(const std::string& model, const std::string& texto, const std::string& jpeg,
                                           std::optional<double> temperature) const {
  json body = json::object();
  body["model"] = model;
  if (temperature) body["temperature"] = *temperature;
  // A photo of up to 20 MB: its Base64 text is written once, straight into the request
  // body, where a mark holds its place.
  const std::string marca = "__KELO_IMAGEN_JPEG__";
  json contenido = json::array();
  contenido.push_back({{"type", "input_text"}, {"text", texto}});
  contenido.push_back({{"type", "input_image"}, {"image_url", marca}, {"detail", "auto"}});
  body["input"] = json::array({json{{"role", "user"}, {"content", contenido}}});
  const std::string plantilla = util::dump_python(body);
  // The image's part comes after the text's: the last mark is its place, whatever the
  // prompt says.
  const size_t p = plantilla.rfind(marca);
  const std::string prefijo = "data:image/jpeg;base64,";
  // Base64 writes 4 characters for each started group of 3 bytes: 5 bytes give 4 * (7 / 3) = 8
  // characters, and none give 0.
  const size_t largo_b64 = 4 * ((jpeg.size() + 2) / 3);
  std::string peticion;
  peticion.reserve(plantilla.size() - marca.size() + prefijo.size() + largo_b64 + 1);
  // The image can be spliced in after serialisation because neither the data URL prefix nor the
  // Base64 alphabet holds a character that JSON must escape.
  peticion.append(plantilla, 0, p);
  peticion += prefijo;
  const size_t inicio = peticion.size();
  // EVP_EncodeBlock writes a terminating NUL after the text, hence one byte more than the Base64
  // length.
  peticion.resize(inicio + largo_b64 + 1);
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(peticion.data() + inicio),
                          reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<int>(jpeg.size()));
  // The returned count leaves out the NUL, so this resize drops it; left in, it would stand in the
  // middle of the JSON.
  peticion.resize(inicio + static_cast<size_t>(n));
  peticion.append(plantilla, p + marca.size(), std::string::npos);
  bool truncada = false;
  std::string cuerpo = post_json("/responses", peticion, kTimeoutChatMs, kMaxCuerpoRespuesta, &truncada);
  return comprobar_respuesta(cuerpo, truncada);
}

// The file's extension picks the content type of its part, and an extension not listed goes as
// generic bytes. The file name is sent along with its extension.
std::string ClienteOpenAI::transcribir(const std::filesystem::path& audio, const std::string& model,
                                       const std::string& language, double temperature,
                                       const std::string& prompt) const {
  std::string ext = audio.extension().string();
  std::string tipo = "application/octet-stream";
  if (ext == ".wav")
    tipo = "audio/wav";
  else if (ext == ".mp3")
    tipo = "audio/mpeg";
  else if (ext == ".ogg" || ext == ".oga" || ext == ".opus")
    tipo = "audio/ogg";
  else if (ext == ".m4a" || ext == ".mp4")
    tipo = "audio/mp4";
  else if (ext == ".webm")
    tipo = "audio/webm";
  else if (ext == ".flac")
    tipo = "audio/flac";
  std::vector<util::ParteMultipart> partes;
  partes.push_back(util::ParteMultipart::archivo("file", audio, audio.filename().string(), tipo));
  partes.push_back(util::ParteMultipart::campo("model", model));
  partes.push_back(util::ParteMultipart::campo("language", language));
  partes.push_back(util::ParteMultipart::campo("temperature", util::repr_float(temperature)));
  partes.push_back(util::ParteMultipart::campo("prompt", prompt));
  util::HttpOpciones op;
  op.timeout_ms = kTimeoutAudioMs;
  op.cabeceras = {{"Authorization", autorizacion()}};
  util::HttpRespuesta r = util::http_post_multipart(base_url_ + "/audio/transcriptions", partes, op);
  if (!r.ok()) lanzar_error(r);
  json j = parsear_o_lanzar(r.body);
  // A JSON answer without a "text" string gives an empty transcript instead of an exception. The
  // text is not cut to kMaxTextoRespuesta.
  if (j.is_object() && j.contains("text") && j["text"].is_string()) return j["text"].get<std::string>();
  return "";
}

// The callback returns true and no `cancelar` is passed, so nothing here abandons the transfer and
// the bool result can be ignored. On a failure the exception discards the audio gathered so far.
std::string ClienteOpenAI::sintetizar_voz(const std::string& texto, const std::string& model, const std::string& voice,
                                          const std::string& formato) const {
  std::string audio;
  sintetizar_voz_en_flujo(texto, model, voice, formato, [&audio](std::string_view b) {
    audio.append(b);
    return true;
  });
  return audio;
}

bool ClienteOpenAI::sintetizar_voz_en_flujo(const std::string& texto, const std::string& model,
                                            const std::string& voice, const std::string& formato,
                                            const std::function<bool(std::string_view)>& por_trozo,
                                            const std::function<bool()>& cancelar) const {
  json body = json::object();
  body["model"] = model;
  body["voice"] = voice;
  body["input"] = texto;
  body["response_format"] = formato;
  util::HttpOpciones op;
  op.timeout_ms = kTimeoutAudioMs;
  op.cabeceras = {{"Authorization", autorizacion()}, {"Accept", "application/octet-stream"}};
  util::HttpRespuesta r =
      util::http_post_json_en_flujo(base_url_ + "/audio/speech", util::dump_python(body), op, por_trozo, cancelar);
  // Tested before ok(), so that a transfer the caller abandoned is reported as false and not as an
  // error.
  if (r.cancelada) return false;
  if (!r.ok()) lanzar_error(r);
  return true;
}

namespace {

// Reads an embeddings answer event by event: the "embedding" arrays of the items of the
// top-level "data" array go straight into the flat buffer at the row their "index" names.
class LectorEmbeddings : public nlohmann::json_sax<json> {
 public:
  // `n` is the number of texts sent; lleno_ has one flag per text, so that rows without a vector
  // can be found at the end.
  explicit LectorEmbeddings(size_t n) : n_(n), lleno_(n, false) {}

  // Returning false from a handler stops sax_parse. Scalars that are not numbers are refused
  // inside a vector and ignored elsewhere.
  bool null() override { return escalar(); }
  bool boolean(bool) override { return escalar(); }
  // Integers go through numero() too, because a vector component may be written as 0 or 1 without
  // a decimal point.
  bool number_integer(number_integer_t v) override { return numero(static_cast<double>(v), v >= 0, v); }
  // Capped at 2^62 before the cast to signed: 2^63 would otherwise turn negative, while the capped
  // value stays a huge index that cerrar_item refuses.
  bool number_unsigned(number_unsigned_t v) override {
    return numero(static_cast<double>(v), true,
                  static_cast<number_integer_t>(std::min<number_unsigned_t>(v, 1ull << 62)));
  }
  bool number_float(number_float_t v, const string_t&) override { return numero(v, false, 0); }
  bool string(string_t&) override { return escalar(); }
  bool binary(binary_t&) override { return escalar(); }
  bool start_object(std::size_t) override { return abrir(false); }
  // The item must be checked before cerrar() pops its level, since en_item() reads the stack.
  // Objects nested inside an item are deeper than three levels and do not trigger the check.
  bool end_object() override {
    if (en_item() && !cerrar_item()) return false;
    return cerrar();
  }
  bool start_array(std::size_t) override { return abrir(true); }
  bool end_array() override { return cerrar(); }
  // The key is kept in its object's level while its value is read; the position tests below
  // recognise "data" and "embedding" by it.
  bool key(string_t& k) override {
    pila_.back().clave = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = std::string("invalid JSON from the API: ") + e.what();
    return false;
  }

  // The buffer, or throws the reason the answer cannot be used.
  ClienteOpenAI::EmbeddingsPlanos resultado() {
    // The recorded error comes first because it is the cause; a missing array or vector may merely
    // follow from the parse having stopped there.
    if (!error_.empty()) throw ErrorOpenAI(error_, 200);
    if (!con_data_) throw ErrorOpenAI("unexpected embeddings answer: no data array", 200);
    // Also catches repeated indexes: for 3 texts, the indexes 0, 1, 1 leave row 2 without its
    // flag.
    for (bool l : lleno_)
      if (!l) throw ErrorOpenAI("embeddings answer misses a vector", 200);
    // Moves the buffer out, so a reader gives its result once.
    return {std::move(datos_), d_};
  }

 private:
  struct Nivel {
    bool lista;
    std::string clave;  // the last key read in an object
  };

  // Where the parser is: the top object, its "data" array, one item, its "embedding".
  bool en_data() const { return pila_.size() == 2 && pila_[0].clave == "data" && pila_[1].lista; }
  // Exact depths are compared. The top object, "data", an item and its "embedding" make stacks of
  // 1, 2, 3 and 4 levels, so equal names at another depth are not mistaken for them.
  bool en_item() const { return pila_.size() == 3 && pila_[0].clave == "data" && pila_[1].lista && !pila_[2].lista; }
  bool en_vector() const {
    return pila_.size() == 4 && pila_[2].clave == "embedding" && pila_[3].lista && en_item_bajo();
  }
  // The path of en_item without its size test, for use while the vector's level lies on top. It
  // indexes three levels, so the caller must have checked the size first, as en_vector does.
  bool en_item_bajo() const { return pila_[0].clave == "data" && pila_[1].lista && !pila_[2].lista; }

  bool fallo(std::string m) {
    error_ = "unexpected embeddings answer: " + std::move(m);
    return false;
  }
  // The refusals look at the stack before the push, when en_vector() still means "inside a
  // vector"; after the push the same tests tell what has just been opened.
  bool abrir(bool lista) {
    if (pila_.size() >= util::PROFUNDIDAD_MAXIMA_JSON) return fallo("nested too deep");
    if (pila_.empty() && lista) return fallo("not an object");
    if (!pila_.empty() && en_vector()) return fallo("a vector holds something other than a number");
    pila_.push_back({lista, ""});
    if (en_data()) con_data_ = true;
    // Index and vector start afresh with each item, so one that lacks either cannot inherit it
    // from the item before.
    if (en_item()) {
      indice_ = -1;
      actual_.clear();
      con_vector_ = false;
    }
    if (en_vector()) con_vector_ = true;
    return true;
  }
  bool cerrar() {
    pila_.pop_back();
    return true;
  }
  bool escalar() {
    if (en_vector()) return fallo("a vector holds something other than a number");
    return true;
  }
  bool numero(double v, bool entero_no_negativo, number_integer_t entero) {
    if (en_vector()) {
      actual_.push_back(static_cast<float>(v));
      return true;
    }
    // A negative or fractional index is stored as -2, which cerrar_item refuses just as it does
    // the -1 of an absent index. Nothing is copied until the item closes, so "index" may come
    // before or after "embedding".
    if (en_item() && pila_[2].clave == "index") indice_ = entero_no_negativo ? entero : -2;
    return true;
  }
  bool cerrar_item() {
    if (indice_ < 0 || static_cast<size_t>(indice_) >= n_) return fallo("embedding index out of range");
    if (!con_vector_ || actual_.empty()) return fallo("an item without its vector");
    // The first finished item fixes the dimension and sizes the buffer for all rows; later items
    // must match it. For 3 texts and dimension 4 that is 12 floats, and row 2 starts at position
    // 8.
    if (d_ == 0) {
      d_ = actual_.size();
      datos_.assign(n_ * d_, 0.0f);
    }
    if (actual_.size() != d_) return fallo("vectors of different dimensions");
    const auto i = static_cast<size_t>(indice_);
    std::copy(actual_.begin(), actual_.end(), datos_.begin() + static_cast<std::ptrdiff_t>(i * d_));
    lleno_[i] = true;
    return true;
  }

  size_t n_;
  std::vector<bool> lleno_;
  std::vector<Nivel> pila_;
  std::vector<float> actual_;
  std::vector<float> datos_;
  size_t d_ = 0;
  number_integer_t indice_ = -1;
  bool con_vector_ = false;
  bool con_data_ = false;
  std::string error_;
};

}  // namespace

ClienteOpenAI::EmbeddingsPlanos ClienteOpenAI::embeddings_planos(const std::vector<std::string>& textos,
                                                                 const std::string& model) const {
  // No texts means no request: the result is an empty buffer with dimension 0.
  if (textos.empty()) return {};
  std::string cuerpo;
  {
    // The inner block frees the JSON tree, with its copy of the texts, before the request is sent.
    json body = json::object();
    body["model"] = model;
    body["input"] = textos;
    body["encoding_format"] = "float";
    cuerpo = util::dump_python(body);
  }
  std::string respuesta = post_json("/embeddings", cuerpo, kTimeoutEmbMs);
  // Assigning a new string lets the request's memory go before the vectors are built; clear()
  // would normally keep the capacity.
  cuerpo = std::string();
  LectorEmbeddings lector(textos.size());
  // The returned bool can be ignored: a failed parse leaves its reason in the reader, and
  // resultado() throws it. The last argument makes bytes after the JSON value an error.
  json::sax_parse(respuesta, &lector, json::input_format_t::json, true);
  return lector.resultado();
}

// Cuts the flat buffer into rows: with dimension 4, text 2 takes positions 8 to 11. It holds both
// copies until it returns, so embeddings_planos is the lighter choice for large batches.
std::vector<std::vector<float>> ClienteOpenAI::embeddings(const std::vector<std::string>& textos,
                                                          const std::string& model) const {
  auto planos = embeddings_planos(textos, model);
  std::vector<std::vector<float>> out;
  out.reserve(textos.size());
  for (size_t i = 0; i < textos.size(); ++i) {
    auto ini = planos.datos.begin() + static_cast<std::ptrdiff_t>(i * planos.dimension);
    out.emplace_back(ini, ini + static_cast<std::ptrdiff_t>(planos.dimension));
  }
  return out;
}

std::string ModeloDocs::invocar(const std::string& prompt) const {
  // The class is given by hand, because status 0 alone would tell the user that there is no
  // connection.
  if (!cliente) throw ErrorOpenAI(ClaseErrorOpenAI::otro, "no OpenAI client", 0);
  return cliente->chat_completion(model, {{"user", prompt}}, temperature);
}

ClienteOpenAI::FlujoChat ModeloDocs::invocar_en_flujo(const std::string& prompt,
                                                      const std::function<bool(std::string_view)>& por_trozo,
                                                      const std::function<bool()>& cancelar) const {
  if (!cliente) throw ErrorOpenAI(ClaseErrorOpenAI::otro, "no OpenAI client", 0);
  return cliente->chat_completion_en_flujo(model, {{"user", prompt}}, temperature, por_trozo, cancelar);
}

namespace {
// 1048576 bytes, applied separately to one line and to the joined data of one event.
constexpr size_t kMaxLineaFlujo = size_t{1} << 20;
}  // namespace

// Lines may be split anywhere between calls: "da" waits in pendiente_, and a following "ta: x\n"
// completes "data: x". Once the answer has ended, the remaining bytes are ignored.
void LectorFlujoChat::agregar(std::string_view bytes, const std::function<void(std::string_view)>& delta) {
  while (!bytes.empty() && !terminado_) {
    const size_t fin = bytes.find('\n');
    if (fin == std::string_view::npos) {
      pendiente_.append(bytes);
      // An unfinished line is measured as well, so a stream that sends no line end cannot grow the
      // buffer without limit.
      if (pendiente_.size() > kMaxLineaFlujo) desbordar(delta);
      return;
    }
    pendiente_.append(bytes.substr(0, fin));
    if (pendiente_.size() > kMaxLineaFlujo) {
      desbordar(delta);
      return;
    }
    bytes.remove_prefix(fin + 1);
    // The line leaves pendiente_ before it is handled, and clear() gives the moved-from string a
    // known state. A final '\r' is dropped because event streams may end lines with CRLF.
    std::string l = std::move(pendiente_);
    pendiente_.clear();
    if (!l.empty() && l.back() == '\r') l.pop_back();
    linea(l, delta);
  }
}

// Throws when the line is not a data line or no "content" text can be found in it. Otherwise
// terminado_ makes the stream count as ended, and cortado_ lets the caller tell this from a real
// [DONE].
void LectorFlujoChat::desbordar(const std::function<void(std::string_view)>& delta) {
  // A chunk too large to be held: the start of its text is what is kept, and the stream
  // is read no further.
  auto t = pendiente_.rfind("data:", 0) == 0 ? util::prefijo_cadena_json(pendiente_, "content", kMaxLineaFlujo)
                                             : std::nullopt;
  pendiente_.clear();
  if (!t) throw ErrorOpenAI("streamed answer: a line longer than 1 MiB", 200);
  terminado_ = true;
  cortado_ = true;
  if (!t->empty()) delta(*t);
}

// An empty line closes the event. Otherwise "data: x" splits into "data" and "x", with one leading
// space removed; a line without a colon is a field name with an empty value.
void LectorFlujoChat::linea(std::string_view l, const std::function<void(std::string_view)>& delta) {
  if (l.empty()) {
    evento(delta);
    return;
  }
  if (l.front() == ':') return;  // a comment (keep-alive)
  const size_t dos_puntos = l.find(':');
  std::string_view campo = l.substr(0, dos_puntos);
  std::string_view valor = dos_puntos == std::string_view::npos ? std::string_view() : l.substr(dos_puntos + 1);
  if (!valor.empty() && valor.front() == ' ') valor.remove_prefix(1);
  if (campo != "data") return;  // event, id, retry: nothing the answer needs
  // Several data lines of one event are joined with newlines. The flag is used instead of
  // datos_.empty() so that an empty data line counts: two bare "data:" lines give "\n".
  if (con_datos_) datos_ += '\n';
  datos_.append(valor);
  con_datos_ = true;
  // Needed besides the line limit, since an event can consist of many short lines.
  if (datos_.size() > kMaxLineaFlujo) throw ErrorOpenAI("streamed answer: an event longer than 1 MiB", 200);
}

// An empty line with no data before it, as after a keep-alive comment, does nothing. The event's
// state is reset before parsing, so whichever way this returns or throws, the next event starts
// empty.
void LectorFlujoChat::evento(const std::function<void(std::string_view)>& delta) {
  if (!con_datos_) return;
  std::string d = std::move(datos_);
  datos_.clear();
  con_datos_ = false;
  // Compared before parsing because the end mark is not a JSON object.
  if (d == "[DONE]") {
    terminado_ = true;
    return;
  }
  auto p = util::parsear_json(d);
  if (!p) throw ErrorOpenAI("invalid JSON in the streamed answer: " + p.error, 200);
  const json& j = *p.valor;
  if (!j.is_object()) throw ErrorOpenAI("unexpected streamed chunk: not an object", 200);
  if (j.contains("error") && j["error"].is_object()) {
    const auto& e = j["error"];
    std::string msg = e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "";
    std::string code = e.contains("code") && e["code"].is_string() ? e["code"].get<std::string>() : "";
    std::string type = e.contains("type") && e["type"].is_string() ? e["type"].get<std::string>() : "";
    // An error in the middle of a stream is the service's: it counts as a failing server.
    throw ErrorOpenAI(util::redactar("Error in the streamed answer" + (msg.empty() ? "" : " - " + msg)), 500, code,
                      type);
  }
  if (!j.contains("choices") || !j["choices"].is_array() || j["choices"].empty()) return;  // e.g. a usage chunk
  const json& c = j["choices"][0];
  if (!c.is_object() || !c.contains("delta") || !c["delta"].is_object()) return;
  const json& dl = c["delta"];
  // A refusal comes in pieces like the content, so it is collected here; chat_completion_en_flujo
  // reports it if the stream ends without text.
  if (dl.contains("refusal") && dl["refusal"].is_string()) rechazo_ += dl["refusal"].get<std::string>();
  if (dl.contains("content") && dl["content"].is_string()) {
    // A reference into the parsed chunk, valid during the call to `delta`; a receiver that keeps
    // the text must copy it.
    const auto& t = dl["content"].get_ref<const std::string&>();
    if (!t.empty()) delta(t);
  }
}

// The transfer feeds al_recibir, which feeds the reader, which hands each text piece to the inner
// lambda. The flags set on the way tell, once the transfer has returned, why it stopped, and their
// order of testing decides the outcome.
ClienteOpenAI::FlujoChat ClienteOpenAI::chat_completion_en_flujo(const std::string& model,
                                                                 const std::vector<MensajeChat>& messages,
                                                                 std::optional<double> temperature,
                                                                 const std::function<bool(std::string_view)>& por_trozo,
                                                                 const std::function<bool()>& cancelar) const {
  json body = json::object();
  body["model"] = model;
  body["messages"] = json::array();
  for (const auto& m : messages) body["messages"].push_back({{"role", m.role}, {"content", m.content}});
  if (temperature) body["temperature"] = *temperature;
  body["stream"] = true;
  util::HttpOpciones op;
  op.timeout_ms = kTimeoutChatMs;
  op.connect_timeout_ms = 10000;
  op.cabeceras = {{"Authorization", autorizacion()}, {"Accept", "text/event-stream"}};
  LectorFlujoChat lector;
  FlujoChat out;
  // An exception from the reader or from `por_trozo` is kept here and rethrown after the transfer
  // returns, so it does not unwind through the HTTP call.
  std::exception_ptr fallo;
  bool abandonado = false;
  bool cortada = false;  // the answer reached kMaxTextoRespuesta: the rest is not read
  auto al_recibir = [&](std::string_view b) {
    try {
      lector.agregar(b, [&](std::string_view t) {
        // One block of bytes can hold several events, and the reader goes on to the block's end;
        // pieces after the limit are dropped here.
        if (cortada) return;
        // Declared outside the if because `t` is made to view it and is still used afterwards.
        std::string dentro;
        if (out.texto.size() + t.size() > kMaxTextoRespuesta) {
          // Hands on just the part that fits: with 16380 bytes kept and a piece of 10, at most 4
          // more bytes reach the caller, so what was handed over equals what is returned.
          dentro = acotar_respuesta(out.texto + std::string(t)).substr(out.texto.size());
          t = dentro;
          cortada = true;
        }
        out.texto.append(t);
        // The piece is appended before it is offered, so the text returned after an abandoned
        // stream includes the piece at which `por_trozo` said stop.
        if (!abandonado && por_trozo && !t.empty() && !por_trozo(t)) abandonado = true;
      });
    } catch (...) {
      fallo = std::current_exception();
      return false;
    }
    return !abandonado && !cortada;
  };
  util::HttpRespuesta r =
      util::http_post_json_en_flujo(base_url_ + "/chat/completions", util::dump_python(body), op, al_recibir, cancelar);
  // The stops made on this side are handled before the HTTP result is judged, since returning
  // false from al_recibir breaks the transfer off and must not be reported as a network failure.
  if (fallo) std::rethrow_exception(fallo);
  if (abandonado) return out;
  if (cortada) {
    // A text cut at the limit counts as complete: the caller has received all that is kept of it.
    out.completo = true;
    return out;
  }
  if (r.cancelada) return out;
  if (!r.ok()) lanzar_error(r);
  // A connection can close in good order without [DONE]; status 0 gives this the class
  // sin_conexion.
  if (!lector.terminado()) throw ErrorOpenAI("Connection error: the streamed answer broke off before its end", 0);
  // The text is already within the limit at this point; the call logs the notice that it was cut.
  if (lector.cortado()) out.texto = acotar_respuesta(std::move(out.texto), true);
  if (out.texto.empty())
    throw ErrorOpenAI(
        ClaseErrorOpenAI::respuesta_vacia,
        lector.rechazo().empty() ? std::string("the model gave no answer") : "the model refused: " + lector.rechazo(),
        200);
  out.completo = true;
  return out;
}

// Returns a copy of the pointer made under the lock, so a client in use stays alive even if
// fijar_cliente replaces it meanwhile.
std::shared_ptr<const ClienteOpenAI> cliente() {
  std::lock_guard<std::mutex> lk(mtx_cliente());
  return cliente_global();
}

void fijar_cliente(std::shared_ptr<const ClienteOpenAI> c) {
  std::lock_guard<std::mutex> lk(mtx_cliente());
  cliente_global() = std::move(c);
}

namespace {
// The key itself lives in config.json, where the configuration window saved it; the
// client holds the one it uses.
void usar_clave(const std::string& clave, const std::shared_ptr<const ClienteOpenAI>& actual) {
  // Changing the key inside the existing client reaches holders that keep their own pointer, such
  // as a ModeloDocs; a new client would leave them with the old key.
  if (actual)
    actual->cambiar_clave(clave);
  else
    fijar_cliente(std::make_shared<const ClienteOpenAI>(clave));
}
}  // namespace

std::string probar_y_usar_clave(const std::string& clave) {
  util::registrar_secreto(clave);
  auto actual = cliente();
  // The check goes to the service of the running client, with the new key only.
  ClienteOpenAI prueba(clave, actual ? actual->base_url() : std::string());
  // The check runs on a separate client, so requests in progress elsewhere keep the current key
  // until the outcome is known.
  try {
    prueba.comprobar_clave();
  } catch (const ErrorOpenAI& e) {
    util::log("⚠️ Comprobando la clave de OpenAI: " + std::string(e.what()));
    // Only a 401 or 403 keeps the new key out. A time-out, a 429 or a 5xx does not show that the
    // key is wrong, so it is adopted and the sentence tells the user that it could not be checked.
    if (e.clase == ClaseErrorOpenAI::clave_rechazada) return FRASE_CLAVE_RECHAZADA;
    usar_clave(clave, actual);
    return aviso_de_fallo(e, "No pude comprobar la clave de OpenAI ahora.").frase +
           " La clave se usará desde la próxima petición.";
  }
  usar_clave(clave, actual);
  util::log("🔑 Clave de OpenAI comprobada; se usa desde la próxima petición.");
  return "La clave de OpenAI funciona. Se usa desde la próxima petición.";
}

}  // namespace kelo::openai
