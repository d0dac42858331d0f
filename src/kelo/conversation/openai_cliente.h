#pragma once
// The one client for every OpenAI operation the assistant uses.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelo::conversation {

struct MensajeChat {
  std::string role;
  std::string content;
};

// A failed request: the API's own error message when it sent one, else the network
// error or the HTTP status. The API key never appears in it.
class ErrorOpenAI : public std::runtime_error {
 public:
  ErrorOpenAI(const std::string& msg, long estado_http = 0, std::string codigo = "")
      : std::runtime_error(msg), status(estado_http), code(std::move(codigo)) {}
  long status;       // HTTP status, 0 for a network failure
  std::string code;  // error.code of the API, when present
};

class ClienteOpenAI {
 public:
  // base_url defaults to OPENAI_BASE_URL (or the real service).
  explicit ClienteOpenAI(std::string api_key, std::string base_url = "");

  // POST /chat/completions; the first choice's message text ("" when null).
  std::string chat_completion(const std::string& model, const std::vector<MensajeChat>& messages,
                              std::optional<double> temperature = std::nullopt) const;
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
  // POST /embeddings (encoding_format float); one vector per text, in input order.
  std::vector<std::vector<float>> embeddings(const std::vector<std::string>& textos,
                                             const std::string& model = "text-embedding-3-small") const;

  const std::string& base_url() const { return base_url_; }

 private:
  std::string post_json(const std::string& ruta, const std::string& cuerpo, long timeout_ms) const;
  std::string api_key_;
  std::string base_url_;
};

// Extracts the output text of a /responses body as the SDKs do.
std::string extraer_output_text(const std::string& cuerpo_json);

// The document chat model: a model and a temperature, asked with one prompt sent as a
// single user message.
struct ModeloDocs {
  std::shared_ptr<const ClienteOpenAI> cliente;
  std::string model = "gpt-4.1-mini";
  double temperature = 0.2;
  std::string invocar(const std::string& prompt) const;
};

// The process-wide client created at start-up (absent before).
std::shared_ptr<const ClienteOpenAI> cliente();
void fijar_cliente(std::shared_ptr<const ClienteOpenAI> c);

}  // namespace kelo::conversation
