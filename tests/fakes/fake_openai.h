#pragma once
// An in-process fake of the OpenAI HTTP API (chat completions, responses, audio
// transcriptions, speech, embeddings and the model list) on 127.0.0.1. It checks every request against
// the documented wire format (method, path, bearer key, content type, field names,
// types and allowed values) and answers 400 with an OpenAI-style error when it does not
// match, so a client bug shows up as a failing test rather than as a lenient success.
//
//   kelo::fakes::FakeOpenAI ai("sk-test");
//   ai.start();
//   setenv("OPENAI_BASE_URL", ai.base_url().c_str(), 1);   // http://127.0.0.1:PORT/v1
//   ai.push_chat("Hola");
//   ... run the client ...
//   auto reqs = ai.requests("/chat/completions");
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/comun.h"

namespace kelo::fakes {

// Endpoint names used by the scripting calls (the path under /v1).
inline constexpr const char* kChat = "chat/completions";
inline constexpr const char* kResponses = "responses";
inline constexpr const char* kTranscriptions = "audio/transcriptions";
inline constexpr const char* kSpeech = "audio/speech";
inline constexpr const char* kEmbeddings = "embeddings";
inline constexpr const char* kModels = "models";  // GET: the models the key may use

// A scripted failure: OpenAI error object {"error":{"message","type","param","code"}}
// unless `raw_body` is set (e.g. an HTML 502 page).
struct FakeError {
  int status = 500;
  std::string message = "The server had an error while processing your request.";
  std::string type = "server_error";
  std::optional<std::string> param;
  std::optional<std::string> code;
  std::optional<double> retry_after_s;  // Retry-After header
  std::optional<std::string> raw_body;  // sent as is, text/html
  std::vector<std::pair<std::string, std::string>> headers;

  static FakeError invalid_api_key();
  static FakeError rate_limit(std::optional<double> retry_after_s = std::nullopt);
  static FakeError insufficient_quota();
  static FakeError server_error();
  static FakeError bad_gateway_html();
  static FakeError bad_request(std::string message, std::optional<std::string> param = std::nullopt,
                               std::optional<std::string> code = std::nullopt);
};

// A complete reply computed by a hook.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// How /audio/speech sends a successful answer. It is always chunked, as the service sends
// it; by default as fast as the socket takes it. The first piece is the WAV header with
// the first 100 ms of audio, every later piece 100 ms of audio.
struct SpeechStream {
  std::chrono::milliseconds first_bytes_after{0};  // wait before the first piece
  double pace = 0;                                 // later pieces at this many times real time (0: at once)
  double seconds = 0;                              // length of the audio (0: speech_seconds(input))
  size_t break_after = 0;                          // the connection is cut after this many bytes (0: never)
  size_t hold_after = 0;                           // after this many bytes, wait for release_speech() (0: never)
  int rate = 24000;                                // a WAV answer at another rate ...
  int channels = 1;                                // ... or channel count (a service that misbehaves)
};

// How /chat/completions answers. A request with "stream": true gets server-sent events as
// the service sends them: a first chunk with the role, one chunk per token
// (choices[0].delta.content; a token is a word with the blank before it), a last chunk
// with finish_reason "stop", then "data: [DONE]". A request without it gets the whole
// answer after the time the stream would have taken (first token plus one per token).
struct ChatStream {
  std::chrono::milliseconds first_token_after{0};  // wait before the first token
  std::chrono::milliseconds per_token{0};          // wait before each later token
  size_t break_after_tokens = 0;                   // the connection is cut after this many tokens (0: never)
  size_t hold_after_tokens = 0;                    // after this many tokens, wait for release_chat() (0: never)
};

class FakeOpenAI : public FakeServer {
 public:
  explicit FakeOpenAI(std::string api_key = "sk-test-kelo-0123456789");
  ~FakeOpenAI() override;

  // "http://127.0.0.1:PORT/v1"
  std::string base_url() const;
  const std::string& api_key() const { return api_key_; }
  void set_api_key(std::string key);

  // Scripted answers, used first in, first out; when a queue is empty the default text
  // is used ("Respuesta de prueba." / "Respuesta web de prueba." / "texto de prueba").
  void push_chat(std::string content);
  // choices[0].message.content = null with a refusal.
  void push_chat_refusal(std::string refusal);
  // One message item whose output_text parts are `parts` (two parts prove that the client
  // concatenates them). A web_search_call item (when the request had the web search tool)
  // or a reasoning item comes before the message.
  void push_response(std::vector<std::string> parts);
  // A whole /responses body (e.g. status "failed" or "incomplete").
  void push_response_json(json body);
  void push_transcription(std::string text);
  void set_default_chat(std::string text);
  void set_default_response(std::string text);
  void set_default_transcription(std::string text);

  // The next request to `endpoint` (one of kChat, ...; "*" = any) fails with `e`.
  void push_error(const std::string& endpoint, FakeError e);
  // Computes the answer to every valid request of `endpoint`; return nullopt to fall back
  // to the scripted/default answer.
  void set_hook(const std::string& endpoint, std::function<std::optional<FakeReply>(const Request&)> hook);
  // Every answer of `endpoint` waits this long first (client time-out tests).
  void set_delay(const std::string& endpoint, std::chrono::milliseconds delay);
  // How the next speech answers are sent (see SpeechStream).
  void set_speech_stream(SpeechStream s);
  // Lets every held speech answer send the rest (and the later ones need no release).
  void release_speech();
  // How the next chat answers are sent (see ChatStream).
  void set_chat_stream(ChatStream s);
  // Lets every held chat stream send the rest (and the later ones need no release).
  void release_chat();
  // Streamed chat answers sent to their end ([DONE]) so far.
  size_t chat_streams_finished() const;
  // The tokens /chat/completions streams for `content`.
  static std::vector<std::string> tokens_for(const std::string& content);
  // Bytes of speech answers written to their connections so far (all answers together).
  size_t speech_bytes_sent() const;
  // /embeddings answers its data items in reverse order (clients must place by index).
  void set_embeddings_reversed(bool reversed);

  // The deterministic embedding the fake gives for `text` (unit length).
  static std::vector<float> embedding_for(const std::string& text, size_t dims = 1536);
  // The WAV bytes /audio/speech gives for `text` (24 kHz mono 16-bit, 0xFFFFFFFF sizes).
  static std::string wav_for(const std::string& text);
  // Duration in seconds of the speech audio for `text`.
  static double speech_seconds(const std::string& text);

 protected:
  void routes() override;
  void stopping() override;
  std::string apply_script(const json& script) override;

 private:
  void atender(const std::string& endpoint, const httplib::Request& req, httplib::Response& res);
  std::string validar(const std::string& endpoint, const Request& r) const;
  FakeReply responder(const std::string& endpoint, const Request& r);
  // A successful speech answer, chunked and paced as speech_stream_ says.
  void enviar_voz(httplib::Response& s, FakeReply rep);
  // A successful chat answer as a stream of chunks, paced as chat_stream_ says.
  void enviar_chat_en_flujo(httplib::Response& s, const FakeReply& rep);

  std::string api_key_;
  std::deque<std::optional<std::string>> chats_;  // nullopt = refusal marker
  std::deque<std::string> refusals_;
  std::deque<json> responses_;  // {"parts": [...]} or {"raw": {...}}
  std::deque<std::string> transcriptions_;
  std::map<std::string, std::deque<FakeError>> errors_;
  std::map<std::string, std::function<std::optional<FakeReply>(const Request&)>> hooks_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  bool embeddings_reversed_ = false;
  SpeechStream speech_stream_;
  ChatStream chat_stream_;
  bool chat_released_ = false;
  size_t chat_streams_finished_ = 0;
  bool speech_released_ = false;
  bool stopping_ = false;
  size_t speech_bytes_sent_ = 0;
  std::condition_variable speech_cv_;  // with mtx_: a release or the stop
  std::string default_chat_ = "Respuesta de prueba.";
  std::string default_response_ = "Respuesta web de prueba.";
  std::string default_transcription_ = "texto de prueba";
  int seq_ = 0;
};

}  // namespace kelo::fakes
