#pragma once
// The one client for every OpenAI operation the assistant uses.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::openai {

struct MensajeChat {
  std::string role;
  std::string content;
};

// What went wrong with a request, as far as the user can act on it.
enum class ClaseErrorOpenAI {
  clave_rechazada,    // 401, 403
  saldo_agotado,      // 429 insufficient_quota
  limite_peticiones,  // any other 429
  sin_conexion,       // no answer: no connection
  sin_respuesta,      // no answer within the time-out
  servicio_caido,     // 5xx
  respuesta_vacia,    // an answer without text: no choices, null content, a refusal
  otro,
};
// The class of an HTTP failure (status 0: no answer) from the API's error code and type.
ClaseErrorOpenAI clasificar_error_openai(long status, std::string_view code, std::string_view type);

// A failed request: the API's own error message when it sent one, else the network
// error or the HTTP status. The API key never appears in it.
class ErrorOpenAI : public std::runtime_error {
 public:
  ErrorOpenAI(const std::string& msg, long estado_http = 0, std::string codigo = "", std::string tipo = "")
      : std::runtime_error(msg),
        status(estado_http),
        code(std::move(codigo)),
        type(std::move(tipo)),
        clase(clasificar_error_openai(status, code, type)) {}
  ErrorOpenAI(ClaseErrorOpenAI c, const std::string& msg, long estado_http)
      : std::runtime_error(msg), status(estado_http), clase(c) {}
  long status;       // HTTP status, 0 for a network failure
  std::string code;  // error.code of the API, when present
  std::string type;  // error.type of the API, when present
  ClaseErrorOpenAI clase;
};

class ClienteOpenAI {
 public:
  // base_url defaults to OPENAI_BASE_URL (or the real service).
  explicit ClienteOpenAI(std::string api_key, std::string base_url = "");

  // POST /chat/completions; the first choice's message text. No choice, a null content or
  // a refusal throw ErrorOpenAI (respuesta_vacia).
  std::string chat_completion(const std::string& model, const std::vector<MensajeChat>& messages,
                              std::optional<double> temperature = std::nullopt) const;
  // The same request with "stream": true: each piece of the answer's text is handed to
  // `por_trozo` as it arrives (false from it, or true from `cancelar`, abandons the
  // transfer there). The whole text, and whether it arrived to its end ([DONE]); an
  // abandoned stream gives what came until then. A failure throws ErrorOpenAI as
  // chat_completion does, also a stream that breaks off before its end (sin_conexion)
  // or ends without any text (respuesta_vacia); the pieces handed over until then are
  // what the caller keeps.
  struct FlujoChat {
    std::string texto;
    bool completo = false;
  };
  FlujoChat chat_completion_en_flujo(const std::string& model, const std::vector<MensajeChat>& messages,
                                     std::optional<double> temperature,
                                     const std::function<bool(std::string_view)>& por_trozo,
                                     const std::function<bool()>& cancelar = {}) const;
  // POST /responses with a text input; web_search adds the tool {"type": "web_search"}.
  // Returns the output text (output_text parts of message items, concatenated).
  std::string response_texto(const std::string& model, const std::string& input, bool web_search = false,
                             std::optional<double> temperature = std::nullopt) const;
  // POST /responses with one user message holding an input_text and an input_image
  // (JPEG bytes sent as a base64 data URL).
  std::string response_imagen(const std::string& model, const std::string& texto, const std::string& jpeg,
                              std::optional<double> temperature = std::nullopt) const;
  // POST /audio/transcriptions (multipart); the "text" member.
  std::string transcribir(const std::filesystem::path& audio, const std::string& model, const std::string& language,
                          double temperature, const std::string& prompt) const;
  // POST /audio/speech; the audio bytes in the requested format.
  std::string sintetizar_voz(const std::string& texto, const std::string& model, const std::string& voice,
                             const std::string& formato) const;
  // The same request with the audio handed to `por_trozo` piece by piece as it arrives.
  // False when `por_trozo` returned false or `cancelar` (optional) returned true: the
  // transfer was abandoned there. A failure, also one half-way through the audio, throws
  // ErrorOpenAI as sintetizar_voz does.
  bool sintetizar_voz_en_flujo(const std::string& texto, const std::string& model, const std::string& voice,
                               const std::string& formato, const std::function<bool(std::string_view)>& por_trozo,
                               const std::function<bool()>& cancelar = {}) const;
  // POST /embeddings (encoding_format float); one vector per text, in input order.
  std::vector<std::vector<float>> embeddings(const std::vector<std::string>& textos,
                                             const std::string& model = "text-embedding-3-small") const;
  // The same answer read straight into one buffer: row i (`dimension` floats) is the
  // vector of text i. No JSON tree is built, so a large batch costs little more memory
  // than its vectors.
  struct EmbeddingsPlanos {
    std::vector<float> datos;
    size_t dimension = 0;
  };
  EmbeddingsPlanos embeddings_planos(const std::vector<std::string>& textos,
                                     const std::string& model = "text-embedding-3-small") const;

  // GET /models, the cheapest request that needs a valid key; throws ErrorOpenAI.
  void comprobar_clave() const;
  // Every later request, from any holder of this client, uses `api_key`.
  void cambiar_clave(std::string api_key) const;

  const std::string& base_url() const { return base_url_; }

 private:
  // The 2xx body; with `max_bytes` the read stops there, and `truncada` says it did.
  std::string post_json(const std::string& ruta, const std::string& cuerpo, long timeout_ms, uint64_t max_bytes = 0,
                        bool* truncada = nullptr) const;
  std::string autorizacion() const;
  mutable std::mutex mtx_clave_;
  mutable std::string api_key_;
  std::string base_url_;
};

// Extracts the output text of a /responses body as the SDKs do.
std::string extraer_output_text(const std::string& cuerpo_json);

// Reads a streamed chat completion: server-sent events whose data lines hold chunks
// (choices[0].delta.content) and end with "data: [DONE]". Bytes go in as they arrive, in
// pieces of any size; each content piece comes out through `delta`.
class LectorFlujoChat {
 public:
  // Throws ErrorOpenAI for an error event, a chunk that is not JSON, or a line longer
  // than 1 MiB that is not a chunk with a text.
  void agregar(std::string_view bytes, const std::function<void(std::string_view)>& delta);
  // "[DONE]" was read: nothing more belongs to the answer.
  bool terminado() const { return terminado_; }
  // A refusal sent instead of content, when there was one.
  const std::string& rechazo() const { return rechazo_; }
  // A chunk longer than 1 MiB ended the reading: only the start of its text was given.
  bool cortado() const { return cortado_; }

 private:
  void desbordar(const std::function<void(std::string_view)>& delta);
  void linea(std::string_view l, const std::function<void(std::string_view)>& delta);
  void evento(const std::function<void(std::string_view)>& delta);
  std::string pendiente_;  // the bytes of a line not complete yet
  std::string datos_;      // the data lines of the event being read
  bool con_datos_ = false;
  bool terminado_ = false;
  bool cortado_ = false;
  std::string rechazo_;
};

// The document chat model: a model and a temperature, asked with one prompt sent as a
// single user message.
struct ModeloDocs {
  std::shared_ptr<const ClienteOpenAI> cliente;
  std::string model = "gpt-4.1-mini";
  double temperature = 0.2;
  std::string invocar(const std::string& prompt) const;
  // The same question with the answer streamed (see chat_completion_en_flujo).
  ClienteOpenAI::FlujoChat invocar_en_flujo(const std::string& prompt,
                                            const std::function<bool(std::string_view)>& por_trozo,
                                            const std::function<bool()>& cancelar = {}) const;
};

// The process-wide client created at start-up (absent before).
std::shared_ptr<const ClienteOpenAI> cliente();
void fijar_cliente(std::shared_ptr<const ClienteOpenAI> c);

// A key typed by the user, checked with one request (comprobar_clave) against the
// service of the process-wide client. Unless the service rejects it, it becomes the key
// of that client (or of a new one when there is none) from the next request on. The
// sentence that tells the user how it went.
std::string probar_y_usar_clave(const std::string& clave);

}  // namespace kelo::openai
