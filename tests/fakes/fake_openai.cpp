/*
 * Runs an in-process HTTP server that answers like the OpenAI API, so a client can be tested
 * against scripted answers, errors and timing. Each request to a known endpoint goes through
 * atender, which checks the key, runs the strict validators, serves a queued error if there is
 * one, and otherwise lets responder build the reply from a hook, a queue or a default. Successful
 * chat streams and speech audio are then sent piece by piece by providers that can pause, hold
 * until released, or cut the connection. Test code and handler threads share the queues, settings
 * and flags, so mtx_ guards them, and speech_cv_ wakes the waiting streams. Settings and queued
 * answers must be in place before the request that should use them arrives.
 */
#include "fakes/fake_openai.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "fakes/audio.h"
#include "util/regex.h"
#include "util/texto.h"

namespace kelo::fakes {
namespace {

using util::dump_python;

// Absent param and code are written as JSON null rather than left out, so a client can read both
// keys in every error body built here.
std::string error_body(const std::string& message, const std::string& type, const std::optional<std::string>& param,
                       const std::optional<std::string>& code) {
  json e = json::object();
  e["message"] = message;
  e["type"] = type;
  e["param"] = param ? json(*param) : json(nullptr);
  e["code"] = code ? json(*code) : json(nullptr);
  return dump_python(json{{"error", e}}, 2);
}

// Turns a FakeError into a reply ready to send. A raw_body replaces the JSON error entirely and is
// sent as HTML, which lets a test imitate a proxy that fails in front of the API; message, type,
// param and code are then ignored.
FakeReply reply_error(const FakeError& e) {
  FakeReply r;
  r.status = e.status;
  if (e.raw_body) {
    r.body = *e.raw_body;
    r.content_type = "text/html";
  } else {
    r.body = error_body(e.message, e.type, e.param, e.code);
  }
  r.headers = e.headers;
  if (e.retry_after_s) {
    double s = *e.retry_after_s;
    // A whole number of seconds is written without decimals, so 2.0 becomes "2", while 0.5 goes
    // through repr_float and keeps its fraction. The header is appended after the error's own
    // headers, so the assignment above must come first.
    r.headers.emplace_back("Retry-After",
                           s == std::floor(s) ? std::to_string(static_cast<long long>(s)) : util::repr_float(s));
  }
  return r;
}

// Validation helpers: each returns an error message or "".
std::string desconocidos(const json& body, const std::set<std::string>& permitidos) {
  // Stops at the first key that is not in the set and names it. An empty object passes, because
  // missing keys are the business of the other helpers.
  for (auto it = body.begin(); it != body.end(); ++it)
    if (!permitidos.count(it.key())) return "Unrecognized request argument supplied: " + it.key();
  return "";
}
// Fails on a missing key, on a value that is not a string and on an empty string. The contains
// test must come first, because operator[] on a const json requires the key to exist. After a ""
// result, callers may read body[k] as a string without checking again.
std::string requerido_string(const json& body, const std::string& k) {
  if (!body.contains(k)) return "you must provide a " + k + " parameter";
  if (!body[k].is_string() || body[k].get<std::string>().empty())
    return "Invalid type for '" + k + "': expected a non-empty string.";
  return "";
}
// A missing key is fine, but a key that is present with null is an error, since null is not a
// number. Both bounds are inclusive: with lo 0 and hi 2, a temperature of 2 passes and 2.1 does
// not.
std::string numero_en(const json& body, const std::string& k, double lo, double hi) {
  if (!body.contains(k)) return "";
  if (!body[k].is_number())
    return "Invalid type for '" + k + "': expected a decimal, but got a " + body[k].type_name() + " instead.";
  double v = body[k].get<double>();
  if (v < lo || v > hi)
    return "Invalid '" + k + "': decimal above maximum value or below minimum value. Expected a value between " +
           util::repr_float(lo) + " and " + util::repr_float(hi) + ".";
  return "";
}
// Treats the key as optional, like numero_en. The type test guards the get that follows it, which
// would throw on a number or null.
std::string uno_de(const json& body, const std::string& k, const std::set<std::string>& valores) {
  if (!body.contains(k)) return "";
  if (!body[k].is_string() || !valores.count(body[k].get<std::string>()))
    return "Invalid value for '" + k + "': " + body[k].dump() + " is not one of the supported values.";
  return "";
}

// Accepts a base64 image data URL only when the whole string matches, so trailing text or line
// breaks inside the data make it fail.
bool es_data_url_imagen(const std::string& u) {
  auto m = util::re::fullmatch(R"(data:image/(png|jpeg|jpg|gif|webp);base64,([A-Za-z0-9+/]+={0,2}))", u);
  // The pattern alone would let through data of an impossible length. Padded base64 comes in
  // groups of four, so "QUI=" passes with 4 characters and "QUI" fails with 3.
  return m && m->group(2).size() % 4 == 0;
}

// Checks a chat body from the outside in and returns the first problem found, or "" when there is
// none. responder relies on this having passed: it reads "messages" and "model" without checking
// them again.
std::string validar_chat(const json& b) {
  static const std::set<std::string> permitidos = {"model",
                                                   "messages",
                                                   "temperature",
                                                   "top_p",
                                                   "n",
                                                   "stream",
                                                   "stop",
                                                   "max_tokens",
                                                   "max_completion_tokens",
                                                   "presence_penalty",
                                                   "frequency_penalty",
                                                   "logit_bias",
                                                   "user",
                                                   "response_format",
                                                   "seed",
                                                   "tools",
                                                   "tool_choice",
                                                   "parallel_tool_calls",
                                                   "logprobs",
                                                   "top_logprobs",
                                                   "store",
                                                   "metadata",
                                                   "reasoning_effort",
                                                   "service_tier",
                                                   "modalities",
                                                   "audio",
                                                   "prediction",
                                                   "web_search_options",
                                                   "stream_options",
                                                   "verbosity"};
  // The list is built before the loop starts, so both helpers run even when the first one fails.
  // Each must therefore cope with a body of any shape of object. The order in the list decides
  // which message the client sees.
  for (auto e : {desconocidos(b, permitidos), requerido_string(b, "model")})
    if (!e.empty()) return e;
  if (!b.contains("messages")) return "Missing required parameter: 'messages'.";
  if (!b["messages"].is_array()) return "Invalid type for 'messages': expected an array.";
  if (b["messages"].empty()) return "Invalid 'messages': empty array. Expected an array with minimum length 1.";
  static const std::set<std::string> roles = {"system", "developer", "user", "assistant", "tool"};
  for (size_t i = 0; i < b["messages"].size(); ++i) {
    const json& m = b["messages"][i];
    std::string donde = "messages[" + std::to_string(i) + "]";
    if (!m.is_object()) return "Invalid type for '" + donde + "': expected an object.";
    if (!m.contains("role")) return "Missing required parameter: '" + donde + ".role'.";
    if (!m["role"].is_string() || !roles.count(m["role"].get<std::string>()))
      return "Invalid value: " + m["role"].dump() +
             ". Supported values are: 'system', 'assistant', 'user', "
             "'function', 'tool', and 'developer'.";
    for (auto it = m.begin(); it != m.end(); ++it)
      if (!std::set<std::string>{"role", "content", "name", "tool_calls", "tool_call_id", "refusal"}.count(it.key()))
        return "Unrecognized request argument supplied: " + donde + "." + it.key();
    // Only an assistant message may leave out its content, or set it to null as the next check
    // allows, because such a message can carry tool_calls or a refusal instead of text.
    if (!m.contains("content") && m["role"] != "assistant")
      return "Missing required parameter: '" + donde + ".content'.";
    if (m.contains("content") &&
        !(m["content"].is_string() || m["content"].is_array() || (m["content"].is_null() && m["role"] == "assistant")))
      return "Invalid type for '" + donde + ".content': expected one of a string or array of objects.";
  }
  for (auto e : {numero_en(b, "temperature", 0, 2), numero_en(b, "top_p", 0, 1)})
    if (!e.empty()) return e;
  if (b.contains("response_format")) {
    const json& rf = b["response_format"];
    if (!rf.is_object() || !rf.contains("type")) return "Invalid type for 'response_format': expected an object.";
    // uno_de is used only as a yes or no test here, and its message is dropped so that the error
    // can name the nested path 'response_format.type'.
    if (!uno_de(rf, "type", {"text", "json_object", "json_schema"}).empty())
      return "Invalid value for 'response_format.type': " + rf["type"].dump() +
             ". Supported values are: 'text', 'json_object' and 'json_schema'.";
  }
  if (b.contains("tools")) {
    if (!b["tools"].is_array()) return "Invalid type for 'tools': expected an array.";
    // The conditions run from left to right, each protecting the next: value needs an object, and
    // "function" must exist before it is indexed. A single bad tool rejects the whole request.
    for (const auto& t : b["tools"])
      if (!t.is_object() || t.value("type", "") != "function" || !t.contains("function") ||
          !t["function"].contains("name"))
        return "Invalid value for 'tools': each tool must be {\"type\": \"function\", \"function\": {\"name\": ...}}.";
  }
  return "";
}

// Validates a Responses body and also reports, through web, whether it asks for a web search tool.
// The flag is only ever set to true here, so the caller must pass a valid pointer to a bool that
// starts as false. responder calls this a second time just to get that flag.
std::string validar_responses(const json& b, bool* web) {
  static const std::set<std::string> permitidos = {
      "model",           "input",        "instructions",      "tools",        "tool_choice",
      "temperature",     "top_p",        "max_output_tokens", "store",        "previous_response_id",
      "stream",          "metadata",     "reasoning",         "text",         "parallel_tool_calls",
      "truncation",      "user",         "include",           "background",   "service_tier",
      "prompt",          "conversation", "max_tool_calls",    "top_logprobs", "safety_identifier",
      "prompt_cache_key"};
  for (auto e : {desconocidos(b, permitidos), requerido_string(b, "model"), numero_en(b, "temperature", 0, 2),
                 numero_en(b, "top_p", 0, 1)})
    if (!e.empty()) return e;
  if (!b.contains("input")) return "Missing required parameter: 'input'.";
  const json& in = b["input"];
  if (in.is_string()) {
    if (in.get<std::string>().empty()) return "Invalid 'input': string too short.";
  } else if (in.is_array()) {
    if (in.empty()) return "Invalid 'input': empty array.";
    static const std::set<std::string> roles = {"user", "assistant", "system", "developer"};
    for (size_t i = 0; i < in.size(); ++i) {
      const json& it = in[i];
      std::string donde = "input[" + std::to_string(i) + "]";
      if (!it.is_object()) return "Invalid type for '" + donde + "': expected an object.";
      // The type may be left out, in which case the item is treated as a message. Any other item
      // type is refused, so a test that replays tool calls as input gets an error.
      if (it.contains("type") && it["type"] != "message")
        return "Invalid value for '" + donde + ".type': only message items are supported here.";
      for (auto k = it.begin(); k != it.end(); ++k)
        if (!std::set<std::string>{"type", "role", "content", "id", "status"}.count(k.key()))
          return "Unknown parameter: '" + donde + "." + k.key() + "'.";
      if (!it.contains("role") || !it["role"].is_string() || !roles.count(it["role"].get<std::string>()))
        return "Invalid value for '" + donde + ".role'.";
      if (!it.contains("content")) return "Missing required parameter: '" + donde + ".content'.";
      const json& c = it["content"];
      // Plain string content needs no further checks, and even an empty string is accepted. The
      // rest of the loop body deals with content given as a list of parts.
      if (c.is_string()) continue;
      if (!c.is_array() || c.empty()) return "Invalid type for '" + donde + ".content'.";
      for (size_t j = 0; j < c.size(); ++j) {
        const json& p = c[j];
        std::string dp = donde + ".content[" + std::to_string(j) + "]";
        // A part that is not an object gets the empty type, which matches none of the branches and
        // ends in the final "Invalid value" error. This keeps the branches free to call contains
        // on p.
        std::string tipo = p.is_object() ? p.value("type", "") : "";
        if (tipo == "input_text" || tipo == "output_text") {
          if (!p.contains("text") || !p["text"].is_string()) return "Missing required parameter: '" + dp + ".text'.";
          for (auto k = p.begin(); k != p.end(); ++k)
            if (!std::set<std::string>{"type", "text", "annotations"}.count(k.key()))
              return "Unknown parameter: '" + dp + "." + k.key() + "'.";
        } else if (tipo == "input_image") {
          for (auto k = p.begin(); k != p.end(); ++k)
            if (!std::set<std::string>{"type", "image_url", "file_id", "detail"}.count(k.key()))
              return "Unknown parameter: '" + dp + "." + k.key() + "'.";
          if (auto e = uno_de(p, "detail", {"low", "high", "auto", "original"}); !e.empty()) return e;
          if (p.contains("image_url")) {
            if (!p["image_url"].is_string()) return "Invalid type for '" + dp + ".image_url': expected a string.";
            std::string u = p["image_url"];
            if (u.rfind("data:", 0) == 0 ? !es_data_url_imagen(u) : u.rfind("https://", 0) != 0)
              return "Invalid '" + dp + ".image_url'. Expected a valid URL, but got a value with an invalid format.";
          } else if (!p.contains("file_id")) {
            return "Missing required parameter: '" + dp + ".image_url'.";
          }
        } else if (tipo == "input_file") {
          if (!p.contains("file_id") && !p.contains("file_data") && !p.contains("file_url"))
            return "Missing required parameter: '" + dp + ".file_id'.";
        } else {
          return "Invalid value: '" + tipo +
                 "'. Supported values are: 'input_text', 'input_image', 'output_text', "
                 "'refusal', 'input_file' and 'input_audio'.";
        }
      }
    }
  } else {
    return "Invalid type for 'input': expected one of a string or array of input items.";
  }
  if (b.contains("tools")) {
    if (!b["tools"].is_array()) return "Invalid type for 'tools': expected an array.";
    static const std::set<std::string> web_tipos = {"web_search", "web_search_2025_08_26", "web_search_preview",
                                                    "web_search_preview_2025_03_11"};
    for (const auto& t : b["tools"]) {
      std::string tipo = t.is_object() ? t.value("type", "") : "";
      if (web_tipos.count(tipo)) {
        *web = true;
      } else if (tipo == "function") {
        if (!t.contains("name")) return "Missing required parameter: 'tools[0].name'.";
      } else {
        return "Invalid value: '" + tipo +
               "'. Supported values are: 'function', 'file_search', 'web_search', "
               "'web_search_2025_08_26', 'web_search_preview' and 'web_search_preview_2025_03_11'.";
      }
    }
  }
  return "";
}

// Checks a multipart upload, first its shape, then the file, then the text fields. Besides
// messages it can return the marker "413", which atender turns into a reply with that status
// instead of a 400.
std::string validar_transcripcion(const Request& r) {
  // Only the start is compared, because a multipart header goes on with its boundary parameter.
  if (r.content_type.rfind("multipart/form-data", 0) != 0)
    return "Invalid Content-Type header (" + r.content_type + "), expected multipart/form-data.";
  static const std::set<std::string> permitidos = {"file",
                                                   "model",
                                                   "language",
                                                   "prompt",
                                                   "temperature",
                                                   "response_format",
                                                   "timestamp_granularities[]",
                                                   "include[]",
                                                   "chunking_strategy",
                                                   "stream"};
  for (const auto& p : r.parts)
    if (!permitidos.count(p.name)) return "Unrecognized request argument supplied: " + p.name;
  const Part* f = r.part("file");
  if (!f) return "Missing required parameter: 'file'.";
  if (!f->is_file()) return "Invalid type for 'file': expected a file upload with a filename.";
  static const std::set<std::string> exts = {"flac", "mp3", "mp4", "mpeg", "mpga", "m4a", "ogg", "oga", "wav", "webm"};
  auto punto = f->filename.rfind('.');
  // The extension is what follows the last dot, in lower case: "Nota.WAV" gives "wav" and
  // "a.b.mp3" gives "mp3". A name without a dot gives "", which is not in the set and so is
  // refused. The audio bytes themselves are not inspected.
  std::string ext = punto == std::string::npos ? "" : util::minusculas(f->filename.substr(punto + 1));
  if (!exts.count(ext))
    return "Invalid file format. Supported formats: ['flac', 'm4a', 'mp3', 'mp4', 'mpeg', 'mpga', 'oga', 'ogg', "
           "'wav', 'webm']";
  if (f->content.empty()) return "Audio file is empty.";
  const Part* m = r.part("model");
  if (!m || m->content.empty()) return "Missing required parameter: 'model'.";
  if (m->is_file()) return "Invalid type for 'model': expected a text field.";
  // Exactly two lowercase letters are allowed, so "es" passes while "ES", "spa" and "es-ES" fail.
  // The letters are not checked against a list of real languages.
  if (const Part* l = r.part("language"); l && !util::re::fullmatch("[a-z]{2}", l->content))
    return "Invalid language '" + l->content + "'. Language parameter must be specified in ISO-639-1 format.";
  if (const Part* t = r.part("temperature")) {
    // The pattern runs before stod because stod accepts a number followed by other text and throws
    // when there is no number at all. It also rules out signs, exponents and a bare ".5", so the
    // test below needs only an upper limit.
    auto num = util::re::fullmatch(R"(\d+(\.\d+)?)", t->content);
    if (!num || std::stod(t->content) > 1.0) return "Invalid 'temperature': expected a number between 0 and 1.";
  }
  if (const Part* rf = r.part("response_format")) {
    static const std::set<std::string> fmts = {"json", "text", "srt", "verbose_json", "vtt", "diarized_json"};
    if (!fmts.count(rf->content)) return "Invalid value for 'response_format'.";
    // The match is on part of the model name, so it covers "gpt-4o-transcribe" and its variants.
    // For those, only "json" gets through; a model without "gpt-4o" in its name may use the other
    // formats in the set.
    if (m->content.find("gpt-4o") != std::string::npos && rf->content != "json")
      return "response_format '" + rf->content + "' is not compatible with model '" + m->content +
             "'. Use 'json' or omit it.";
  }
  // The limit is 25 * 1024 * 1024 bytes, and a file of exactly that size still passes. This test
  // comes last, so a request that is both too large and malformed gets the message about its form.
  if (f->content.size() > 26214400) return "413";
  return "";
}

// Validates a speech body. Every helper in the list tolerates a missing key, which matters because
// they all run before the first result is looked at.
std::string validar_speech(const json& b) {
  for (auto e :
       {desconocidos(b, {"model", "input", "voice", "response_format", "speed", "instructions", "stream_format"}),
        requerido_string(b, "model"), requerido_string(b, "input"), numero_en(b, "speed", 0.25, 4.0),
        uno_de(b, "response_format", {"mp3", "opus", "aac", "flac", "wav", "pcm"}),
        uno_de(b, "stream_format", {"audio", "sse"})})
    if (!e.empty()) return e;
  // Reading input as a string is possible here only because requerido_string has already passed. A
  // text with a length of exactly 4096 is accepted.
  if (util::longitud_u8(b["input"].get<std::string>()) > 4096)
    return "[{'type': 'string_too_long', 'loc': ('body', 'input'), 'msg': 'String should have at most 4096 "
           "characters'}]";
  if (!b.contains("voice")) return "Missing required parameter: 'voice'.";
  static const std::set<std::string> voces = {"alloy", "ash",  "ballad",  "coral", "echo",  "fable", "onyx",
                                              "nova",  "sage", "shimmer", "verse", "marin", "cedar"};
  const json& v = b["voice"];
  // A voice is either one of the known names or an object with an "id". The id itself is not
  // examined.
  if (!((v.is_string() && voces.count(v.get<std::string>())) || (v.is_object() && v.contains("id"))))
    return "Invalid value for 'voice': " + v.dump() + ".";
  return "";
}

// Validates an embeddings body. Input is one non-empty string or a list of 1 to 2048 of them;
// lists of token numbers are refused. responder depends on this when it turns each input into a
// std::string.
std::string validar_embeddings(const json& b) {
  for (auto e : {desconocidos(b, {"model", "input", "encoding_format", "dimensions", "user"}),
                 requerido_string(b, "model"), uno_de(b, "encoding_format", {"float", "base64"})})
    if (!e.empty()) return e;
  if (!b.contains("input")) return "Missing required parameter: 'input'.";
  const json& in = b["input"];
  auto texto_ok = [](const json& x) { return x.is_string() && !x.get<std::string>().empty(); };
  if (in.is_string()) {
    if (!texto_ok(in)) return "'$.input' is invalid. Please check the API reference.";
  } else if (in.is_array()) {
    if (in.empty() || in.size() > 2048) return "'$.input' is invalid. Please check the API reference.";
    for (const auto& x : in)
      if (!texto_ok(x)) return "'$.input' is invalid. Please check the API reference.";
  } else {
    return "'$.input' is invalid. Please check the API reference.";
  }
  // The type test must come first, since get would throw on a string. Zero has to be refused
  // because embedding_for uses the size as a divisor when it picks a slot. There is no upper limit
  // here; responder caps the value.
  if (b.contains("dimensions") && (!b["dimensions"].is_number_integer() || b["dimensions"].get<int64_t>() < 1))
    return "Invalid 'dimensions'.";
  return "";
}

// Hashes byte by byte, xor first and then multiply. The product wraps at 64 bits, which is well
// defined for unsigned integers, so the same text gives the same value on each run. Embeddings and
// request ids are both built on it.
uint64_t fnv1a(std::string_view s, uint64_t semilla = 1469598103934665603ULL) {
  uint64_t h = semilla;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

// ---------------------------------------------------------------- FakeError

FakeError FakeError::invalid_api_key() {
  // The values follow the order of FakeError's fields: status, message, type, param, code,
  // retry_after_s, raw_body, headers. The other initialiser lists in this code do the same, so a
  // field added in the middle would shift them all.
  return {
      401,
      "Incorrect API key provided: sk-****. You can find your API key at https://platform.openai.com/account/api-keys.",
      "invalid_request_error",
      std::nullopt,
      "invalid_api_key",
      std::nullopt,
      std::nullopt,
      {}};
}
// Passing nullopt gives a 429 without a Retry-After header, which lets a test cover a client's own
// backoff as well as the one the server asks for.
FakeError FakeError::rate_limit(std::optional<double> retry_after_s) {
  return {429,
          "Rate limit reached for requests. Please try again later.",
          "requests",
          std::nullopt,
          "rate_limit_exceeded",
          retry_after_s,
          std::nullopt,
          {}};
}
// Shares status 429 with rate_limit, so a client can tell the two apart only by type or code. It
// carries no retry time, as waiting does not bring quota back.
FakeError FakeError::insufficient_quota() {
  return {429,
          "You exceeded your current quota, please check your plan and billing details.",
          "insufficient_quota",
          std::nullopt,
          "insufficient_quota",
          std::nullopt,
          std::nullopt,
          {}};
}
// Relies on the default values that FakeError declares for its fields.
FakeError FakeError::server_error() { return FakeError{}; }
// Sets a body that is not JSON, so it exercises clients that try to parse every error as JSON.
FakeError FakeError::bad_gateway_html() {
  FakeError e;
  e.status = 502;
  e.raw_body = "<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>";
  return e;
}
// atender calls this with only a message for failed validation, so param and code then depend on
// the defaults in the declaration.
FakeError FakeError::bad_request(std::string message, std::optional<std::string> param,
                                 std::optional<std::string> code) {
  return {
      400, std::move(message), "invalid_request_error", std::move(param), std::move(code), std::nullopt, std::nullopt,
      {}};
}

// ---------------------------------------------------------------- FakeOpenAI

FakeOpenAI::FakeOpenAI(std::string api_key) : api_key_(std::move(api_key)) {}
// The server is stopped in the destructor body, while the mutex, the queues and the condition
// variable still exist. Members are destroyed only after the body ends, and handlers hold a plain
// this pointer.
FakeOpenAI::~FakeOpenAI() { stop(); }

// Ends the waits of streams that are pausing or held. The flag is set under the mutex so that a
// waiter cannot check it, miss the change and then sleep through the notification.
void FakeOpenAI::stopping() {
  {
    std::lock_guard<std::mutex> lk(mtx_);
    stopping_ = true;
  }
  speech_cv_.notify_all();
}

// Clears the earlier release, so a new hold_after really holds until release_speech is called
// again. A response already under way keeps the settings it copied when it began.
void FakeOpenAI::set_speech_stream(SpeechStream s) {
  std::lock_guard<std::mutex> lk(mtx_);
  speech_stream_ = s;
  speech_released_ = false;
}

// Lets held speech go on. The flag stays set, so calling this before the stream reaches its hold
// also works and the hold is then passed without waiting.
void FakeOpenAI::release_speech() {
  {
    std::lock_guard<std::mutex> lk(mtx_);
    speech_released_ = true;
  }
  speech_cv_.notify_all();
}

void FakeOpenAI::set_chat_stream(ChatStream s) {
  std::lock_guard<std::mutex> lk(mtx_);
  chat_stream_ = s;
}

void FakeOpenAI::release_chat() {
  {
    std::lock_guard<std::mutex> lk(mtx_);
    chat_released_ = true;
  }
  // Chat streams wait on the same condition variable as speech. notify_all wakes both kinds, and
  // each one checks its own flag again, so a speech stream held at that moment simply goes back to
  // waiting.
  speech_cv_.notify_all();
}

// Counts streams that got as far as the closing step. One that was cut by break_after_tokens,
// ended by stopping or dropped on a failed write is not included.
size_t FakeOpenAI::chat_streams_finished() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return chat_streams_finished_;
}

// Splits text so that joining the pieces gives back exactly the original. Whitespace goes with the
// word after it: "Hola  que tal" becomes "Hola", "  que" and " tal". Trailing whitespace forms a
// last piece of its own, and empty text gives no pieces.
std::vector<std::string> FakeOpenAI::tokens_for(const std::string& content) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < content.size()) {
    // The cast to unsigned char matters, because isspace is undefined for negative values and the
    // bytes of accented UTF-8 letters are negative where char is signed.
    size_t j = i;
    while (j < content.size() && std::isspace(static_cast<unsigned char>(content[j]))) ++j;
    while (j < content.size() && !std::isspace(static_cast<unsigned char>(content[j]))) ++j;
    out.push_back(content.substr(i, j - i));
    i = j;
  }
  return out;
}

// Replays a complete chat answer as server-sent events. All events are built up front as strings,
// and the provider given to httplib then sends one per call, so that timing, holds and cuts can be
// applied between tokens.
void FakeOpenAI::enviar_chat_en_flujo(httplib::Response& s, const FakeReply& rep) {
  ChatStream cfg;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    cfg = chat_stream_;
  }
  // The events, built from the whole answer: the role, the tokens (or the refusal), the end.
  json entero = json::parse(rep.body);
  // Builds one event in the wire format, "data: " plus one line of JSON plus a blank line. It
  // captures entero by reference, which is fine because it is used only before this method
  // returns; the provider gets finished strings.
  auto trozo = [&entero](json delta, json fin) {
    json c = json::object();
    c["id"] = entero["id"];
    c["object"] = "chat.completion.chunk";
    c["created"] = entero["created"];
    c["model"] = entero["model"];
    c["service_tier"] = "default";
    c["system_fingerprint"] = "fp_fake";
    c["choices"] = json::array(
        {json{{"index", 0}, {"delta", std::move(delta)}, {"logprobs", nullptr}, {"finish_reason", std::move(fin)}}});
    return "data: " + c.dump() + "\n\n";
  };
  // The list is shared through a pointer because the provider runs after this method has returned,
  // and because httplib stores it in a copyable std::function.
  auto eventos = std::make_shared<std::vector<std::string>>();
  eventos->push_back(trozo(json{{"role", "assistant"}, {"content", ""}, {"refusal", nullptr}}, nullptr));
  const json sin_mensaje = json::object();
  const json& choices = entero.value("choices", json::array());
  const json& msg = choices.is_array() && !choices.empty() && choices[0].is_object() && choices[0].contains("message")
                        ? choices[0]["message"]
                        : sin_mensaje;
  if (msg.empty()) {
    // A completion without choices: a chunk without them, and the end.
    json c = {{"id", entero.value("id", "chatcmpl-fake")},
              {"object", "chat.completion.chunk"},
              {"created", entero.value("created", 0)},
              {"model", entero.value("model", "gpt-4o-mini")},
              {"choices", json::array()}};
    eventos->back() = "data: " + c.dump() + "\n\n";
    eventos->push_back("data: " + c.dump() + "\n\n");
  } else if (msg.contains("content") && msg["content"].is_string()) {
    for (const auto& t : tokens_for(msg["content"].get<std::string>()))
      eventos->push_back(trozo(json{{"content", t}}, nullptr));
  } else {
    // A refusal is sent whole as a single event. It takes the place of token 1, so
    // first_token_after applies to it as well.
    eventos->push_back(trozo(json{{"refusal", msg.value("refusal", json(""))}}, nullptr));
  }
  eventos->push_back(trozo(json::object(), "stop"));
  eventos->push_back("data: [DONE]\n\n");
  // Counts events already sent. The offset httplib passes in is in bytes and cannot serve as an
  // event index, and a shared counter can change even though the lambda is not mutable.
  auto n = std::make_shared<size_t>(0);
  // httplib would compress (and buffer) any other text type.
  s.set_chunked_content_provider("text/event-stream", [this, cfg, eventos, n](size_t, httplib::DataSink& sink) {
    // Gives true when sending may go on and false when the fake is stopping. With a time it sleeps
    // for that long unless stopping cuts it short; without one it waits for release_chat.
    auto esperar = [this](std::optional<std::chrono::milliseconds> t) {
      std::unique_lock<std::mutex> lk(mtx_);
      if (t) return !speech_cv_.wait_for(lk, *t, [this] { return stopping_; });
      speech_cv_.wait(lk, [this] { return stopping_ || chat_released_; });
      return !stopping_;
    };
    const size_t i = *n;
    if (i >= eventos->size()) {
      {
        std::lock_guard<std::mutex> lk(mtx_);
        ++chat_streams_finished_;
      }
      sink.done();
      return true;
    }
    // Event 0 is the role, 1..k the tokens (token t is event t), then the end and [DONE].
    const size_t k = eventos->size() - 3;
    if (i >= 1 && i <= k) {
      const size_t antes = i - 1;                                                       // tokens sent before this one
      // With break_after_tokens at 2, tokens 1 and 2 go out and the call for token 3 returns
      // false. The test is made only before a token, so an answer of just two tokens ends
      // normally. Zero turns the cut off.
      if (cfg.break_after_tokens > 0 && antes >= cfg.break_after_tokens) return false;  // cut, no closing chunk
      // The hold sits before the token that follows the given count, and zero turns it off. It
      // comes after the cut, so when both have the same count the connection is cut without
      // waiting.
      if (cfg.hold_after_tokens > 0 && antes >= cfg.hold_after_tokens && !esperar(std::nullopt)) return false;
      const auto pausa = i == 1 ? cfg.first_token_after : cfg.per_token;
      if (pausa.count() > 0 && !esperar(pausa)) return false;
    }
    const std::string& e = (*eventos)[i];
    // The counter moves only after a successful write. A failed write means the client is gone,
    // and returning false ends the stream.
    if (!sink.write(e.data(), e.size())) return false;
    ++*n;
    return true;
  });
}

// The total runs over all speech responses of this fake and counts body bytes, without the chunk
// framing.
size_t FakeOpenAI::speech_bytes_sent() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return speech_bytes_sent_;
}

std::string FakeOpenAI::base_url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/v1"; }

void FakeOpenAI::set_api_key(std::string key) {
  std::lock_guard<std::mutex> lk(mtx_);
  api_key_ = std::move(key);
}
void FakeOpenAI::push_chat(std::string content) {
  std::lock_guard<std::mutex> lk(mtx_);
  chats_.emplace_back(std::move(content));
}
// Puts an empty entry in the chat queue and the text in refusals_. The pair must be added under
// one lock, because responder takes a refusal text each time it meets an empty entry, and that is
// how refusals keep their place among normal answers.
void FakeOpenAI::push_chat_refusal(std::string refusal) {
  std::lock_guard<std::mutex> lk(mtx_);
  chats_.emplace_back(std::nullopt);
  refusals_.push_back(std::move(refusal));
}
// Stores the texts under "parts", from which responder builds a full body. push_response_json uses
// "raw" instead, and the key is what tells the two kinds apart in the single queue.
void FakeOpenAI::push_response(std::vector<std::string> parts) {
  std::lock_guard<std::mutex> lk(mtx_);
  responses_.push_back(json{{"parts", parts}});
}
// The body is sent as given, with no id, status or usage filled in.
void FakeOpenAI::push_response_json(json body) {
  std::lock_guard<std::mutex> lk(mtx_);
  responses_.push_back(json{{"raw", std::move(body)}});
}
void FakeOpenAI::push_transcription(std::string text) {
  std::lock_guard<std::mutex> lk(mtx_);
  transcriptions_.push_back(std::move(text));
}
void FakeOpenAI::set_default_chat(std::string t) {
  std::lock_guard<std::mutex> lk(mtx_);
  default_chat_ = std::move(t);
}
void FakeOpenAI::set_default_response(std::string t) {
  std::lock_guard<std::mutex> lk(mtx_);
  default_response_ = std::move(t);
}
void FakeOpenAI::set_default_transcription(std::string t) {
  std::lock_guard<std::mutex> lk(mtx_);
  default_transcription_ = std::move(t);
}
// Each error is served once, in the order queued. The endpoint "*" matches any of them, but is
// looked at only when the endpoint's own queue is empty.
void FakeOpenAI::push_error(const std::string& endpoint, FakeError e) {
  std::lock_guard<std::mutex> lk(mtx_);
  errors_[endpoint].push_back(std::move(e));
}
// The hook sees only requests that passed the key check and validation and found no queued error.
// Returning nullopt leaves the request to the normal queues and defaults.
void FakeOpenAI::set_hook(const std::string& endpoint, std::function<std::optional<FakeReply>(const Request&)> hook) {
  std::lock_guard<std::mutex> lk(mtx_);
  hooks_[endpoint] = std::move(hook);
}
void FakeOpenAI::set_delay(const std::string& endpoint, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lk(mtx_);
  delays_[endpoint] = delay;
}
// Turns on replies whose items come in reverse order while keeping their true index, to show
// whether a client sorts by index or trusts the order.
void FakeOpenAI::set_embeddings_reversed(bool reversed) {
  std::lock_guard<std::mutex> lk(mtx_);
  embeddings_reversed_ = reversed;
}

std::vector<float> FakeOpenAI::embedding_for(const std::string& text, size_t dims) {
  // Words and character trigrams of the folded text hashed into the vector: texts that
  // share words end up close, the same text always gives the same vector.
  std::vector<double> v(dims, 0.0);
  // The remainder of the hash picks the slot and its top bit picks the sign. With signs, unrelated
  // features that land in the same slot tend to cancel out instead of making every pair of texts
  // look alike.
  auto sumar = [&](std::string_view rasgo, double peso) {
    uint64_t h = fnv1a(rasgo);
    v[h % dims] += (h >> 63) ? -peso : peso;
  };
  std::string plano = util::_normalizar_texto(text);
  for (const auto& palabra : util::re::findall(R"(\w+)", plano)) {
    sumar("w:" + palabra, 1.0);
    // The marks ^ and $ make the start and end of a word count as features. "sol" becomes "^sol$"
    // and gives "^so", "sol" and "ol$"; a single letter still gives one trigram. Working in code
    // points keeps accented letters whole.
    std::u32string cps = util::a_u32("^" + palabra + "$");
    for (size_t i = 0; i + 3 <= cps.size(); ++i) sumar("t:" + util::a_utf8(cps.substr(i, 3)), 0.4);
  }
  // A small weight from the raw text separates texts that fold to the same form. It also gives
  // text without any words one non-zero slot, so the division by the norm below has something to
  // divide by.
  sumar("x:" + text, 0.05);
  double norma = 0;
  for (double x : v) norma += x * x;
  norma = std::sqrt(norma);
  std::vector<float> out(dims);
  // Scales the vector to length 1, so the dot product of two results is their cosine similarity.
  for (size_t i = 0; i < dims; ++i) out[i] = static_cast<float>(v[i] / norma);
  return out;
}

// Grows with the text and is kept between 0.3 and 8 seconds: length 10 gives 0.8 s, and from
// length 154 on the result stays at 8 s.
double FakeOpenAI::speech_seconds(const std::string& text) {
  return std::clamp(0.3 + 0.05 * static_cast<double>(util::longitud_u8(text)), 0.3, 8.0);
}

// Depends on the text alone. It equals what the speech endpoint sends for wav only while no
// SpeechStream setting changes the duration, rate or channels.
std::string FakeOpenAI::wav_for(const std::string& text) { return wav_streamed_24k(speech_seconds(text)); }

void FakeOpenAI::routes() {
  for (const char* ep : {kChat, kResponses, kTranscriptions, kSpeech, kEmbeddings}) {
    // Handlers run long after this loop has ended, so each keeps its own copy of the endpoint
    // name.
    std::string e = ep;
    server().Post("/v1/" + e, [this, e](const httplib::Request& q, httplib::Response& s) { atender(e, q, s); });
  }
  server().Get(std::string("/v1/") + kModels,
               [this](const httplib::Request& q, httplib::Response& s) { atender(kModels, q, s); });
  // Unknown paths are recorded too, with a 404 and the error text, so a test can see that the
  // client called a wrong address. Neither the key nor the body is checked here.
  auto desconocida = [this](const httplib::Request& q, httplib::Response& s) {
    Request r = capture(q);
    r.status = 404;
    r.error = "Invalid URL (" + q.method + " " + q.path + ")";
    s.status = 404;
    s.set_content(error_body(r.error, "invalid_request_error", std::nullopt, std::nullopt), "application/json");
    record(std::move(r));
  };
  // The patterns that match everything must be registered last. httplib tries handlers in the
  // order they were added, so placed earlier they would hide the real endpoints.
  server().Get(".*", desconocida);
  server().Post(".*", desconocida);
  server().Put(".*", desconocida);
  server().Delete(".*", desconocida);
}

// Sends audio in pieces at a chosen pace. Only the setup happens here: httplib calls the provider
// again and again after the handler has returned, which is why the audio moves into shared storage
// and the settings are copied.
void FakeOpenAI::enviar_voz(httplib::Response& s, FakeReply rep) {
  SpeechStream cfg;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    cfg = speech_stream_;
  }
  auto cuerpo = std::make_shared<std::string>(std::move(rep.body));
  constexpr size_t kPieza = 4800;  // 100 ms of 24 kHz mono 16-bit audio
  s.set_chunked_content_provider(rep.content_type, [this, cfg, cuerpo](size_t offset, httplib::DataSink& sink) {
    // Waits up to `t` (or, with no time, for the release); false when the fake stops.
    auto esperar = [this](std::optional<std::chrono::milliseconds> t) {
      std::unique_lock<std::mutex> lk(mtx_);
      if (t) return !speech_cv_.wait_for(lk, *t, [this] { return stopping_; });
      speech_cv_.wait(lk, [this] { return stopping_ || speech_released_; });
      return !stopping_;
    };
    // Covers the normal end and also an empty body, where the very first call already finishes the
    // response.
    if (offset >= cuerpo->size()) {
      sink.done();
      return true;
    }
    if (offset == 0) {
      if (cfg.first_bytes_after.count() > 0 && !esperar(cfg.first_bytes_after)) return false;
    } else {
      // The hold is checked only between pieces, so the bytes already sent can exceed hold_after.
      // With 5000, the first piece ends at 4844, which is below it, so the stream holds at 9644.
      if (cfg.hold_after > 0 && offset >= cfg.hold_after && !esperar(std::nullopt)) return false;
      // A pace of 1 waits 100 ms per piece, which is real time for 24 kHz mono 16-bit audio, and a
      // pace of 2 waits 50 ms. Zero sends without pauses.
      if (cfg.pace > 0 && !esperar(std::chrono::milliseconds(static_cast<long long>(100.0 / cfg.pace)))) return false;
    }
    // The first piece has 44 extra bytes, the size of a plain WAV header, so that it still carries
    // a full 100 ms of sound. The last piece is whatever remains.
    size_t n = std::min(cuerpo->size() - offset, offset == 0 ? 44 + kPieza : kPieza);
    // With break_after at 10000, pieces end at 4844 and 9644. The next would reach 14444, so it is
    // shortened to 356 bytes and exactly 10000 are sent before the connection drops.
    const bool cortar = cfg.break_after > 0 && offset + n >= cfg.break_after;
    if (cortar) n = cfg.break_after - std::min(offset, cfg.break_after);
    if (n > 0 && !sink.write(cuerpo->data() + offset, n)) return false;
    {
      std::lock_guard<std::mutex> lk(mtx_);
      speech_bytes_sent_ += n;
    }
    return !cortar;  // false drops the connection without the closing chunk
  });
}

// Takes one request from arrival to record. The checks run in a fixed order of key, validation,
// queued error and answer, and the first that fails decides the reply. A rejected request
// therefore uses up neither a queued error nor a queued answer.
void FakeOpenAI::atender(const std::string& endpoint, const httplib::Request& q, httplib::Response& s) {
  Request r = capture(q);
  FakeReply rep;
  std::string clave;
  std::chrono::milliseconds espera{0};
  {
    std::lock_guard<std::mutex> lk(mtx_);
    // Copies are taken under the lock because a test may change the key or a delay while a request
    // is running. The lock is released before any sleep or hook.
    clave = api_key_;
    if (auto it = delays_.find(endpoint); it != delays_.end()) espera = it->second;
  }
  std::string auth = r.header("authorization");
  if (auth.empty()) {
    rep = reply_error({401,
                       "You didn't provide an API key. You need to provide your API key in an Authorization header "
                       "using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
                       "invalid_request_error",
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       {}});
    r.error = "missing Authorization header";
  } else if (auth != "Bearer " + clave) {
    rep = reply_error(FakeError::invalid_api_key());
    r.error = "wrong API key";
  } else if (std::string e = validar(endpoint, r); !e.empty()) {
    // "413" is the marker from validar_transcripcion for a file that is too large. Any other text
    // becomes the message of a 400.
    if (e == "413") {
      rep = reply_error({413,
                         "Maximum content size limit (26214400) exceeded.",
                         "invalid_request_error",
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         {}});
    } else {
      rep = reply_error(FakeError::bad_request(e));
    }
    r.error = e;
  } else {
    std::optional<FakeError> err;
    {
      std::lock_guard<std::mutex> lk(mtx_);
      // The endpoint's own queue comes first, then the shared "*" queue. Taking the entry and
      // removing it under one lock keeps two simultaneous requests from getting the same error.
      for (const std::string& k : {endpoint, std::string("*")}) {
        auto it = errors_.find(k);
        if (it != errors_.end() && !it->second.empty()) {
          err = it->second.front();
          it->second.pop_front();
          break;
        }
      }
    }
    // responder runs only when there is no error, so a scripted answer stays in its queue through
    // a failure and is there for the client's retry.
    rep = err ? reply_error(*err) : responder(endpoint, r);
  }
  // Streams only a successful JSON object that the client asked to have streamed. A hook may
  // return something else, such as plain text or broken JSON, and that is sent as it stands, since
  // enviar_chat_en_flujo has to parse the body.
  const bool chat_en_flujo = endpoint == kChat && rep.status == 200 && r.json_body && r.json_body->is_object() &&
                             r.json_body->value("stream", false) && rep.content_type == "application/json" && [&] {
                               auto j = util::parsear_json(rep.body);
                               return j && j.valor->is_object();
                             }();
  if (endpoint == kChat && rep.status == 200 && !chat_en_flujo) {
    // Without streaming the whole answer comes once the stream would have ended.
    ChatStream cfg;
    {
      std::lock_guard<std::mutex> lk(mtx_);
      cfg = chat_stream_;
    }
    auto j = util::parsear_json(rep.body);
    size_t n = 0;
    if (j && j.valor->is_object() && j.valor->contains("choices") && (*j.valor)["choices"].is_array() &&
        !(*j.valor)["choices"].empty()) {
      const json& m = (*j.valor)["choices"][0].value("message", json::object());
      if (m.contains("content") && m["content"].is_string()) n = tokens_for(m["content"].get<std::string>()).size();
    }
    // Adds the same pauses a stream would have had. For 5 tokens with 200 ms to the first and 50
    // ms for each later one, that is 200 + 4 * 50 = 400 ms on top of the endpoint's delay.
    if (n > 0) espera += cfg.first_token_after + cfg.per_token * static_cast<long>(n - 1);
  }
  if (espera.count() > 0) std::this_thread::sleep_for(espera);
  s.status = rep.status;
  for (const auto& [k, v] : rep.headers) s.set_header(k, v);
  // The id comes from the path and the arrival time, so it differs between requests without
  // needing a counter.
  s.set_header(
      "x-request-id",
      "req_fake_" + std::to_string(fnv1a(r.path + std::to_string(r.when.time_since_epoch().count())) % 1000000007ULL));
  r.status = rep.status;
  if (chat_en_flujo) {
    enviar_chat_en_flujo(s, rep);
  } else if (endpoint == kSpeech && rep.status == 200) {
    enviar_voz(s, std::move(rep));
  } else {
    s.set_content(rep.body, rep.content_type);
  }
  // For streamed replies this runs before the body is sent, as the providers start only after the
  // handler returns. A recorded 200 therefore does not mean that the client got the whole stream.
  record(std::move(r));
}

// Picks the checks for an endpoint and returns "" when the request is good. Transcriptions and
// models come first because they carry no JSON body. For the rest, the type, the parse and the
// object test must pass before a validator may index the body.
std::string FakeOpenAI::validar(const std::string& endpoint, const Request& r) const {
  if (endpoint == kTranscriptions) return validar_transcripcion(r);
  if (endpoint == kModels) return r.body.empty() ? "" : "A GET request takes no body.";
  if (r.content_type.rfind("application/json", 0) != 0)
    return "Invalid Content-Type header (" + r.content_type + "), expected application/json.";
  if (!r.json_body)
    return "We could not parse the JSON body of your request. (HINT: This likely means you aren't using your HTTP "
           "library correctly. The OpenAI API expects a JSON payload, but what was sent was not valid JSON.)";
  if (!r.json_body->is_object()) return "Invalid type for body: expected an object.";
  const json& b = *r.json_body;
  if (endpoint == kChat) return validar_chat(b);
  if (endpoint == kResponses) {
    // The flag is not needed at this point, but validar_responses writes through the pointer and
    // so must be given one.
    bool web = false;
    return validar_responses(b, &web);
  }
  if (endpoint == kSpeech) return validar_speech(b);
  if (endpoint == kEmbeddings) return validar_embeddings(b);
  return "unknown endpoint";
}

// Builds the success reply for a request that validar has accepted. It leans on that by reading
// required fields without checks. Every queue works alike: the front entry is used once, and the
// default serves when the queue is empty.
FakeReply FakeOpenAI::responder(const std::string& endpoint, const Request& r) {
  std::function<std::optional<FakeReply>(const Request&)> hook;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    // The hook is copied out and called without the lock. std::mutex is not recursive, so a hook
    // that calls push_chat or another setter would otherwise deadlock.
    if (auto it = hooks_.find(endpoint); it != hooks_.end()) hook = it->second;
  }
  if (hook)
    if (auto rep = hook(r)) return *rep;

  FakeReply rep;
  const long long ahora = std::chrono::duration_cast<std::chrono::seconds>(r.when.time_since_epoch()).count();
  int n;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    // One counter serves all endpoints, so ids are unique but need not be consecutive within an
    // endpoint. Replies from hooks and queued errors do not advance it.
    n = ++seq_;
  }
  std::string sufijo = std::to_string(n);
  if (endpoint == kModels) {
    json data = json::array();
    for (const char* id :
         {"gpt-4o-mini", "gpt-4.1-mini", "gpt-4o-transcribe", "gpt-4o-mini-tts", "text-embedding-3-small"})
      data.push_back({{"id", id}, {"object", "model"}, {"created", 1721172741}, {"owned_by", "system"}});
    rep.body = dump_python(json{{"object", "list"}, {"data", data}}, 2);
    return rep;
  }
  if (endpoint == kChat) {
    std::optional<std::string> contenido;
    std::string rechazo;
    {
      std::lock_guard<std::mutex> lk(mtx_);
      if (chats_.empty()) {
        contenido = default_chat_;
      } else {
        contenido = chats_.front();
        chats_.pop_front();
        // An empty entry marks a refusal, whose text is taken from the second queue in step with
        // it. The message then has null content and the refusal text filled in, the reverse of a
        // normal answer.
        if (!contenido && !refusals_.empty()) {
          rechazo = refusals_.front();
          refusals_.pop_front();
        }
      }
    }
    const json& b = *r.json_body;
    json msg = json::object();
    msg["role"] = "assistant";
    msg["content"] = contenido ? json(*contenido) : json(nullptr);
    msg["refusal"] = contenido ? json(nullptr) : json(rechazo);
    msg["annotations"] = json::array();
    json choice = {{"index", 0}, {"message", msg}, {"logprobs", nullptr}, {"finish_reason", "stop"}};
    // Usage is counted in words, not real tokens, and message content given as a list of parts
    // adds nothing. The numbers are repeatable but are no measure of real usage.
    size_t pt = 0;
    for (const auto& m : b["messages"])
      if (m.contains("content") && m["content"].is_string())
        pt += util::dividir_espacios(m["content"].get<std::string>()).size();
    size_t ct = contenido ? util::dividir_espacios(*contenido).size() : 0;
    json body = json::object();
    body["id"] = "chatcmpl-fake" + sufijo;
    body["object"] = "chat.completion";
    body["created"] = ahora;
    // A dated suffix is added to the requested name, so a client that expects to read back the
    // exact model it sent will notice the difference.
    body["model"] = b["model"].get<std::string>() + "-2024-07-18";
    body["choices"] = json::array({choice});
    body["usage"] = {{"prompt_tokens", pt}, {"completion_tokens", ct}, {"total_tokens", pt + ct}};
    body["service_tier"] = "default";
    body["system_fingerprint"] = "fp_fake";
    rep.body = dump_python(body, 2);
    return rep;
  }
  if (endpoint == kResponses) {
    json guion;
    {
      std::lock_guard<std::mutex> lk(mtx_);
      if (responses_.empty()) {
        guion = json{{"parts", json::array({default_response_})}};
      } else {
        guion = responses_.front();
        responses_.pop_front();
      }
    }
    if (guion.contains("raw")) {
      rep.body = dump_python(guion["raw"], 2);
      return rep;
    }
    const json& b = *r.json_body;
    // Validation already passed, so this call is made only to learn whether a web search tool was
    // requested. If so, the output starts with a search call, otherwise with a reasoning item. In
    // both cases the message comes second, so a client must look for it by type.
    bool web = false;
    validar_responses(b, &web);
    json output = json::array();
    if (web) {
      std::string consulta = b["input"].is_string() ? b["input"].get<std::string>() : "consulta";
      output.push_back({{"type", "web_search_call"},
                        {"id", "ws_fake" + sufijo},
                        {"status", "completed"},
                        {"action", {{"type", "search"}, {"query", consulta}}}});
    } else {
      output.push_back({{"type", "reasoning"}, {"id", "rs_fake" + sufijo}, {"summary", json::array()}});
    }
    json content = json::array();
    // Each scripted text becomes its own output_text part of one message, so a client has to join
    // them to get the full answer.
    for (const auto& p : guion["parts"])
      content.push_back({{"type", "output_text"}, {"text", p}, {"annotations", json::array()}});
    output.push_back({{"type", "message"},
                      {"id", "msg_fake" + sufijo},
                      {"status", "completed"},
                      {"role", "assistant"},
                      {"content", content}});
    json body = json::object();
    body["id"] = "resp_fake" + sufijo;
    body["object"] = "response";
    body["created_at"] = ahora;
    body["status"] = "completed";
    body["error"] = nullptr;
    body["incomplete_details"] = nullptr;
    body["model"] = b["model"];
    body["output"] = output;
    body["tools"] = b.contains("tools") ? b["tools"] : json::array();
    body["usage"] = {{"input_tokens", 10}, {"output_tokens", 10}, {"total_tokens", 20}};
    rep.body = dump_python(body, 2);
    return rep;
  }
  if (endpoint == kTranscriptions) {
    std::string texto;
    {
      std::lock_guard<std::mutex> lk(mtx_);
      if (transcriptions_.empty()) {
        texto = default_transcription_;
      } else {
        texto = transcriptions_.front();
        transcriptions_.pop_front();
      }
    }
    const Part* rf = r.part("response_format");
    // Only the "text" format changes the reply, to plain text with a line break at the end. The
    // other formats get the same JSON with text and usage.
    if (rf && rf->content == "text") {
      rep.body = texto + "\n";
      rep.content_type = "text/plain; charset=utf-8";
      return rep;
    }
    json body = {{"text", texto},
                 {"usage", {{"type", "tokens"}, {"input_tokens", 14}, {"output_tokens", 8}, {"total_tokens", 22}}}};
    rep.body = dump_python(body);
    return rep;
  }
  if (endpoint == kSpeech) {
    const json& b = *r.json_body;
    std::string fmt = b.value("response_format", "mp3");
    double seg = speech_seconds(b["input"].get<std::string>());
    int rate = 24000, channels = 1;
    {
      std::lock_guard<std::mutex> lk(mtx_);
      // A positive duration set by the test replaces the one worked out from the text. Rate and
      // channels affect only wav below; the other formats are made from the duration alone.
      if (speech_stream_.seconds > 0) seg = speech_stream_.seconds;
      rate = speech_stream_.rate;
      channels = speech_stream_.channels;
    }
    std::string error;
    std::optional<std::string> audio;
    if (fmt == "wav") {
      audio = rate == 24000 && channels == 1 ? wav_streamed_24k(seg) : wav_streamed(seg, rate, channels);
      rep.content_type = "audio/wav";
    } else if (fmt == "pcm") {
      audio = pcm_24k(seg);
      rep.content_type = "audio/pcm";
    } else {
      audio = encoded_tone(fmt, seg, &error);
      rep.content_type = fmt == "mp3"    ? "audio/mpeg"
                         : fmt == "opus" ? "audio/ogg"
                         : fmt == "aac"  ? "audio/aac"
                                         : "audio/flac";
    }
    // Encoding can fail, and the reason is then returned as a 500 so that the test sees why there
    // is no audio. This early return skips the content type set above.
    if (!audio)
      return reply_error({500,
                          "fake could not make " + fmt + " audio: " + error,
                          "server_error",
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          {}});
    rep.body = std::move(*audio);
    return rep;
  }
  // embeddings
  const json& b = *r.json_body;
  std::vector<std::string> textos;
  if (b["input"].is_string()) {
    textos.push_back(b["input"]);
  } else {
    for (const auto& x : b["input"]) textos.push_back(x);
  }
  std::string modelo = b["model"];
  // Names containing "large" get 3072 values and all others 1536. A requested size can only
  // shorten the vector: 256 gives 256, while 5000 on a small model still gives 1536.
  size_t dims = modelo.find("large") != std::string::npos ? 3072 : 1536;
  if (b.contains("dimensions")) dims = std::min<size_t>(dims, b["dimensions"].get<size_t>());
  bool b64 = b.value("encoding_format", "float") == "base64";
  bool al_reves;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    al_reves = embeddings_reversed_;
  }
  json data = json::array();
  size_t tokens = 0;
  for (size_t i = 0; i < textos.size(); ++i) {
    auto v = embedding_for(textos[i], dims);
    tokens += util::dividir_espacios(textos[i]).size();
    json e = {{"object", "embedding"}, {"index", i}};
    if (b64) {
      // Each float takes 4 bytes, so 1536 values make 6144 bytes before encoding. The bytes are
      // copied in the machine's own order, so the format below holds on little-endian hosts.
      std::string bytes(v.size() * sizeof(float), '\0');
      std::memcpy(bytes.data(), v.data(), bytes.size());  // little-endian float32, as the API sends
      e["embedding"] = base64_encode(bytes);
    } else {
      json arr = json::array();
      for (float x : v) arr.push_back(static_cast<double>(x));
      e["embedding"] = arr;
    }
    data.push_back(e);
  }
  // Only the order of the items changes. Each was given its index when it was built, so the index
  // still points to the matching input.
  if (al_reves) std::reverse(data.begin(), data.end());
  json body = {{"object", "list"},
               {"data", data},
               {"model", modelo},
               {"usage", {{"prompt_tokens", tokens}, {"total_tokens", tokens}}}};
  rep.body = body.dump();
  return rep;
}

// Loads a whole scenario from JSON through the public setters and returns "" or an error text.
// Keys that are left out change nothing, and the queues are added to, not replaced. No lock is
// taken here because each setter takes mtx_ itself.
std::string FakeOpenAI::apply_script(const json& s) {
  if (!s.is_object()) return "script must be an object";
  try {
    for (const auto& t : s.value("chat", json::array())) push_chat(t.get<std::string>());
    for (const auto& t : s.value("chat_refusals", json::array())) push_chat_refusal(t.get<std::string>());
    // The form of each entry picks the kind of answer: a string is a single part, an array of
    // strings is several parts of one message, and anything else is sent as the raw body.
    for (const auto& t : s.value("responses", json::array())) {
      if (t.is_string()) {
        push_response({t.get<std::string>()});
      } else if (t.is_array()) {
        push_response(t.get<std::vector<std::string>>());
      } else {
        push_response_json(t);
      }
    }
    for (const auto& t : s.value("transcriptions", json::array())) push_transcription(t.get<std::string>());
    for (const auto& e : s.value("errors", json::array())) {
      FakeError f;
      // Fields that are missing keep the defaults of FakeError, with status 500, and an entry
      // without an endpoint goes to the shared "*" queue.
      f.status = e.value("status", 500);
      f.message = e.value("message", f.message);
      f.type = e.value("type", f.type);
      if (e.contains("param") && e["param"].is_string()) f.param = e["param"].get<std::string>();
      if (e.contains("code") && e["code"].is_string()) f.code = e["code"].get<std::string>();
      if (e.contains("retry_after")) f.retry_after_s = e["retry_after"].get<double>();
      if (e.contains("raw_body")) f.raw_body = e["raw_body"].get<std::string>();
      push_error(e.value("endpoint", "*"), f);
    }
    if (s.contains("delay_ms"))
      for (auto& [k, v] : s["delay_ms"].items()) set_delay(k, std::chrono::milliseconds(v.get<int>()));
    if (s.contains("default_chat")) set_default_chat(s["default_chat"]);
    if (s.contains("default_response")) set_default_response(s["default_response"]);
    if (s.contains("default_transcription")) set_default_transcription(s["default_transcription"]);
    if (s.contains("embeddings_reversed")) set_embeddings_reversed(s["embeddings_reversed"]);
  } catch (const std::exception& e) {
    // A value of the wrong type makes the json library throw, and its text is handed back. Entries
    // applied before that point stay in force, since nothing is rolled back.
    return e.what();
  }
  return "";
}

}  // namespace kelo::fakes
