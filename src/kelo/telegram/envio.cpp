/*
 * Sends text, synthesised voice, images and documents to a Telegram chat, and fetches files that
 * users sent. Each sender reads the settings anew, asks _destino for the chat, gives up silently
 * without a token or a chat, and turns a failed request into a redacted log line. Fetching takes
 * two steps: _obtener_archivo turns a file id into a path, then _descargar_contenido or
 * _descargar_a_archivo gets the bytes, with the size limit applied in both steps. The shared state
 * is the pending audio error and the lock that serialises voice replies, each with its own mutex.
 */
#include "kelo/telegram/envio.h"

#include <ctime>
#include <fstream>
#include <mutex>

#include "kelo/core/config.h"
#include "kelo/telegram/voz_puente.h"
#include "util/acotado.h"
#include "util/ajustes.h"
#include "util/archivo_privado.h"
#include "util/http.h"
#include "util/json_archivo.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace kelo::telegram {

namespace {

constexpr long kTimeoutTextoMs = 15000;
constexpr long kTimeoutAudioMs = 30000;
constexpr long kTimeoutArchivoMs = 60000;
constexpr long kTimeoutGetFileMs = 15000;
constexpr long kTimeoutDescargaMs = 60000;
// A method's JSON answer (getFile) never needs more.
constexpr uint64_t kMaxCuerpoMetodo = uint64_t{1} << 20;

std::mutex g_error_audio_m;
std::optional<std::string> g_error_audio;  // TELEGRAM_AUDIO_ERROR

// One audio reply at a time: the temporary file name repeats within one second.
std::mutex g_audio_m;

// Request URLs carry the bot token, so a line that may quote a network error or a reply body goes
// through here, not straight to util::log.
void log_red(const std::string& linea) { util::log(util::redactar(linea)); }

// Sets the timeout alone; callers that need a size cap or a redirect rule add it to the returned
// copy.
util::HttpOpciones opciones(long ms) {
  util::HttpOpciones op;
  op.timeout_ms = ms;
  return op;
}

// Removes a file when it goes out of scope, whatever happened in between.
struct BorrarAlSalir {
  // Stays empty until there is a file to delete, and the destructor skips an empty path. The
  // error_code overload keeps a failed removal from throwing while another exception unwinds.
  fs::path ruta;
  ~BorrarAlSalir() {
    std::error_code ec;
    if (!ruta.empty()) fs::remove(ruta, ec);
  }
};

}  // namespace

std::string _url_metodo(const std::string& token, const std::string& metodo) {
  return util::telegram_api_url() + "/bot" + token + "/" + metodo;
}

// An empty chat string counts as no chat and falls back to the configured one. The token is
// checked first, so even an explicit chat yields nothing while Telegram is off.
std::optional<std::string> _destino(const ChatOpt& chat_id) {
  auto aj = core::ajustes_telegram();
  if (!aj.telegram_token) return std::nullopt;
  if (chat_id && !chat_id->empty()) return chat_id;
  return aj.telegram_chat_id;
}

void enviar_telegram_texto(const std::string& texto, const ChatOpt& chat_id) {
  auto aj = core::ajustes_telegram();
  auto destino = _destino(chat_id);
  // _destino makes its own read of the settings, so the token of this read is tested too before it
  // is dereferenced.
  if (!aj.telegram_token || !destino) return;
  auto r = util::http_post_form(_url_metodo(*aj.telegram_token, "sendMessage"),
                                {{"chat_id", *destino}, {"text", texto}}, opciones(kTimeoutTextoMs));
  // No answer at all leaves only r.error to report; an answer other than 200 has a status and a
  // body that say why the message was refused.
  if (!r.respondio()) {
    log_red("⚠️ Excepción enviando texto a Telegram: " + r.error);
  } else if (r.status != 200) {
    log_red("⚠️ Error al enviar texto a Telegram: " + std::to_string(r.status) + " " + r.body);
  }
}

void enviar_telegram_audio_desde_texto(const std::string& texto, const conversation::ClienteOpenAI* client,
                                       const ChatOpt& chat_id) {
  auto aj = core::ajustes_telegram();
  auto destino = _destino(chat_id);
  if (!aj.telegram_token || !destino) return;
  util::log("🎧 KELO generando su voz para Telegram (mp3)...");
  // Held through synthesis and upload, so a second voice reply waits for the whole of the first.
  std::lock_guard<std::mutex> lk(g_audio_m);
  // Declared after the lock, hence destroyed before it is released: the file is gone by the time
  // the next reply can create one with the same name.
  BorrarAlSalir temporal;
  try {
    // A null client takes the same route as a failed synthesis or upload: the catch below logs it
    // and nothing is sent.
    if (!client) throw std::runtime_error("no hay cliente de OpenAI");
    std::string ajustado = _texto_para_voz(texto);
    std::string mp3 = client->sintetizar_voz(ajustado, "gpt-4o-mini-tts", "alloy", "mp3");
    fs::path ruta = fs::current_path() / ("kelo_telegram_" + std::to_string(std::time(nullptr)) + ".mp3");
    // Set before the write, so that a partly written file is removed as well.
    temporal.ruta = ruta;
    if (std::string e = util::escribir_archivo_privado(ruta, mp3); !e.empty()) throw std::runtime_error(e);
    auto r = util::http_post_multipart(
        _url_metodo(*aj.telegram_token, "sendAudio"),
        {util::ParteMultipart::campo("chat_id", *destino),
         util::ParteMultipart::archivo("audio", ruta, ruta.filename().string(), "audio/mpeg")},
        opciones(kTimeoutAudioMs));
    if (!r.respondio()) throw std::runtime_error(r.error);
    if (r.status != 200) log_red("⚠️ Error al enviar audio a Telegram: " + std::to_string(r.status) + " " + r.body);
  } catch (const std::exception& e) {
    log_red(std::string("⚠️ Excepción enviando audio a Telegram: ") + e.what());
  }
}

void enviar_telegram_imagen(const fs::path& local_path, const std::string& caption, const ChatOpt& chat_id) {
  auto aj = core::ajustes_telegram();
  auto destino = _destino(chat_id);
  if (!aj.telegram_token || !destino) return;
  std::error_code ec;
  // With an error_code, a missing path, a folder or an unreadable location gives false instead of
  // an exception.
  if (!fs::is_regular_file(local_path, ec)) {
    log_red("⚠️ Excepción enviando imagen a Telegram: no se puede leer " + local_path.string());
    return;
  }
  auto r = util::http_post_multipart(
      _url_metodo(*aj.telegram_token, "sendPhoto"),
      {util::ParteMultipart::campo("chat_id", *destino), util::ParteMultipart::campo("caption", caption),
       util::ParteMultipart::archivo("photo", local_path, local_path.filename().string(), "image/jpeg")},
      opciones(kTimeoutArchivoMs));
  if (!r.respondio()) {
    log_red("⚠️ Excepción enviando imagen a Telegram: " + r.error);
  } else if (r.status != 200) {
    log_red("⚠️ Error al enviar imagen a Telegram: " + std::to_string(r.status) + " " + r.body);
  }
}

// Returns true only for a 200 reply. A missing token or chat gives false without a log line, so a
// caller that wants to tell that case apart must ask _destino first.
bool enviar_telegram_archivo(const fs::path& local_path, const std::string& caption, const ChatOpt& chat_id) {
  auto aj = core::ajustes_telegram();
  auto destino = _destino(chat_id);
  if (!aj.telegram_token || !destino) return false;
  std::error_code ec;
  if (local_path.empty() || !fs::is_regular_file(local_path, ec)) {
    log_red("⚠️ Archivo no encontrado para enviar: " + local_path.string());
    return false;
  }
  auto r = util::http_post_multipart(
      _url_metodo(*aj.telegram_token, "sendDocument"),
      {util::ParteMultipart::campo("chat_id", *destino), util::ParteMultipart::campo("caption", caption),
       util::ParteMultipart::archivo("document", local_path, local_path.filename().string())},
      opciones(kTimeoutArchivoMs));
  if (!r.respondio()) {
    log_red("⚠️ Error al enviar archivo a Telegram: " + r.error);
    return false;
  }
  if (r.status != 200) {
    log_red("⚠️ Error al enviar archivo a Telegram: " + std::to_string(r.status) + " " + r.body);
    return false;
  }
  return true;
}

// A new message replaces one not yet read, and an absent value clears the slot.
void _set_telegram_audio_error(const std::optional<std::string>& msg) {
  std::lock_guard<std::mutex> lk(g_error_audio_m);
  g_error_audio = msg;
}

std::optional<std::string> _consumir_telegram_audio_error() {
  std::lock_guard<std::mutex> lk(g_error_audio_m);
  auto v = std::move(g_error_audio);
  // Moving from an optional leaves it engaged with a moved-from string; without the reset the next
  // call would report an error again.
  g_error_audio.reset();
  return v;
}

// The cast comes before the products, so they are computed in 64 bits. For 20 MB the result is 20
// * 1024 * 1024 = 20971520.
uint64_t _max_archivo_telegram() { return static_cast<uint64_t>(util::telegram_max_mb()) * 1024 * 1024; }

std::string _msg_archivo_grande() {
  return "El archivo es demasiado grande: el máximo son " + std::to_string(util::telegram_max_mb()) + " MB.";
}

namespace {
// Sets the flag that lets callers answer with _msg_archivo_grande instead of a general failure.
// With a 20 MB limit and tam 30000000 the text reads "(30000000 bytes; el máximo son 20971520
// bytes)"; without a size, "más" stands in its place.
void marcar_grande(FalloArchivo& fallo, std::optional<uint64_t> tam) {
  fallo.grande = true;
  fallo.error = "el archivo es demasiado grande (" + (tam ? std::to_string(*tam) + " bytes" : std::string("más")) +
                "; el máximo son " + std::to_string(_max_archivo_telegram()) + " bytes)";
}
}  // namespace

std::optional<ArchivoTelegram> _obtener_archivo(const std::string& file_id, FalloArchivo& fallo) {
  auto aj = core::ajustes_telegram();
  if (!aj.telegram_token) {
    fallo.error = "Telegram no está configurado";
    return std::nullopt;
  }
  util::HttpOpciones op = opciones(kTimeoutGetFileMs);
  op.max_bytes = kMaxCuerpoMetodo;
  auto r = util::http_get(_url_metodo(*aj.telegram_token, "getFile"), {{"file_id", file_id}}, op);
  if (!r.respondio()) {
    fallo.error = util::redactar(r.error);
    return std::nullopt;
  }
  if (!r.ok()) {
    // The service refuses to hand out a file above its own limit.
    if (r.body.find("file is too big") != std::string::npos) {
      marcar_grande(fallo, std::nullopt);
      return std::nullopt;
    }
    fallo.error = util::redactar(std::to_string(r.status) + " " + r.body);
    return std::nullopt;
  }
  auto a = _archivo_de_getfile(r.body, fallo.error);
  // A file of exactly the limit passes. A reply without file_size passes too, and the byte cap of
  // the download then decides.
  if (a && a->file_size && *a->file_size > _max_archivo_telegram()) {
    marcar_grande(fallo, a->file_size);
    return std::nullopt;
  }
  return a;
}

// For callers that need only the path and a text: the too-large flag is dropped, and error is
// written only on failure.
std::optional<std::string> _obtener_file_path(const std::string& file_id, std::string& error) {
  FalloArchivo fallo;
  auto a = _obtener_archivo(file_id, fallo);
  if (!a) {
    error = fallo.error;
    return std::nullopt;
  }
  return a->file_path;
}

std::optional<std::string> _file_path_de_getfile(std::string_view cuerpo, std::string& error) {
  auto a = _archivo_de_getfile(cuerpo, error);
  if (!a) return std::nullopt;
  return a->file_path;
}

std::optional<ArchivoTelegram> _archivo_de_getfile(std::string_view cuerpo, std::string& error) {
  auto j = util::parsear_json(cuerpo);
  if (!j.valor) {
    error = "respuesta ilegible de getFile: " + j.error;
    return std::nullopt;
  }
  const auto& v = *j.valor;
  // The tests run left to right and each makes the next lookup valid, so a reply of any other
  // shape ends here instead of in a bad access.
  if (!v.is_object() || !v.contains("result") || !v["result"].is_object() || !v["result"].contains("file_path") ||
      !v["result"]["file_path"].is_string() || v["result"]["file_path"].get<std::string>().empty()) {
    error = "getFile no devolvió file_path";
    return std::nullopt;
  }
  ArchivoTelegram a;
  a.file_path = v["result"]["file_path"].get<std::string>();
  const auto& res = v["result"];
  // The size is optional, so an unusable one is left absent and the path still returned. A
  // negative number must not reach the unsigned conversion: -1 would become a huge size and the
  // file would be refused.
  if (res.contains("file_size") && res["file_size"].is_number_integer() && res["file_size"].get<int64_t>() >= 0)
    a.file_size = res["file_size"].get<uint64_t>();
  return a;
}

std::optional<std::string> _descargar_contenido(const std::string& file_path, std::string& error) {
  FalloArchivo fallo;
  auto r = _descargar_contenido(file_path, fallo);
  if (!r) error = fallo.error;
  return r;
}

// Holds the whole file in memory; _descargar_a_archivo is the variant that streams to disk.
std::optional<std::string> _descargar_contenido(const std::string& file_path, FalloArchivo& fallo) {
  auto aj = core::ajustes_telegram();
  if (!aj.telegram_token) {
    fallo.error = "Telegram no está configurado";
    return std::nullopt;
  }
  util::HttpOpciones op = opciones(kTimeoutDescargaMs);
  // The read stops at the limit: a file at the limit comes whole, one above it is cut.
  op.max_bytes = _max_archivo_telegram();
  auto r = util::http_get(util::telegram_api_url() + "/file/bot" + *aj.telegram_token + "/" + file_path, {}, op);
  if (!r.respondio()) {
    fallo.error = util::redactar(r.error);
    return std::nullopt;
  }
  // The cap also applies to error replies, so a cut body means a file that is too large only when
  // the status is a success.
  if (r.truncada && r.ok()) {
    marcar_grande(fallo, std::nullopt);
    return std::nullopt;
  }
  if (!r.ok()) {
    // An error body may run up to the file limit, so it is shortened before it goes into the
    // message.
    fallo.error = util::redactar(std::to_string(r.status) + " " + util::cortar_utf8(r.body, 2048));
    return std::nullopt;
  }
  // The body is a member of r, which is not moved implicitly on return; without std::move the
  // whole file would be copied.
  return std::move(r.body);
}

bool _descargar_a_archivo(const std::string& file_path, const fs::path& destino, FalloArchivo& fallo) {
  auto aj = core::ajustes_telegram();
  if (!aj.telegram_token) {
    fallo.error = "Telegram no está configurado";
    return false;
  }
  util::HttpOpciones op = opciones(kTimeoutDescargaMs);
  op.max_bytes = _max_archivo_telegram();
  // The contents are the service's alone: no redirect leads elsewhere.
  op.redireccion_permitida = [](const std::string&) { return false; };
  auto r =
      util::http_descargar(util::telegram_api_url() + "/file/bot" + *aj.telegram_token + "/" + file_path, destino, op);
  // Nothing here deletes destino after a failure: that it is left absent rests on
  // util::http_descargar.
  if (r.ok()) {
    std::error_code ec;
    fs::permissions(destino, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    return true;
  }
  if (r.truncada) {
    marcar_grande(fallo, std::nullopt);
    return false;
  }
  // Without an answer there is no status or body, so the transport error is used instead.
  fallo.error =
      util::redactar(r.respondio() ? std::to_string(r.status) + " " + util::cortar_utf8(r.body, 2048) : r.error);
  return false;
}

}  // namespace kelo::telegram
