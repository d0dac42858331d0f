/*
 * Talks to the Telegram Bot API over HTTP: the senders post text, audio, photos and documents, and
 * two fetchers bring in files that users sent. Each sender reads the settings, resolves a
 * destination and gives up silently when there is no token or chat; later failures become log
 * lines. Fetching takes two steps, because the path that _obtener_file_path returns is what
 * _descargar_contenido needs to build its URL. The shared state is one pending audio error and one
 * lock that serialises audio replies, each with its own mutex.
 */
#include "kelo/telegram/envio.h"

#include <ctime>
#include <fstream>
#include <mutex>

#include "kelo/core/config.h"
#include "kelo/telegram/voz_puente.h"
#include "util/ajustes.h"
#include "util/http.h"
#include "util/json_archivo.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace kelo::telegram {

namespace {

// Milliseconds, as HttpOpciones::timeout_ms takes them. Calls that carry file contents get more
// time than sendMessage and getFile.
constexpr long kTimeoutTextoMs = 15000;
constexpr long kTimeoutAudioMs = 30000;
constexpr long kTimeoutArchivoMs = 60000;
constexpr long kTimeoutGetFileMs = 15000;
constexpr long kTimeoutDescargaMs = 60000;

// Guards g_error_audio alone. It is separate from g_audio_m so that setting or reading the error
// does not wait for a synthesis and upload in progress.
std::mutex g_error_audio_m;
// Absent means that no error is pending.
std::optional<std::string> g_error_audio;  // TELEGRAM_AUDIO_ERROR

// One audio reply at a time: the temporary file name repeats within one second.
std::mutex g_audio_m;

// Request URLs contain the bot token, and a transport error or reply body may quote them, so such
// lines pass through redactar before they are logged.
void log_red(const std::string& linea) { util::log(util::redactar(linea)); }

util::HttpOpciones opciones(long ms) {
  util::HttpOpciones op;
  op.timeout_ms = ms;
  return op;
}

// Removes a file when it goes out of scope, whatever happened in between.
struct BorrarAlSalir {
  // Stays empty until the file name is known, so a failure before that point removes nothing.
  fs::path ruta;
  ~BorrarAlSalir() {
    // The error_code overload keeps the destructor from throwing, which during stack unwinding
    // would end the program. A failed removal is ignored.
    std::error_code ec;
    if (!ruta.empty()) fs::remove(ruta, ec);
  }
};

}  // namespace

std::string _url_metodo(const std::string& token, const std::string& metodo) {
  return util::telegram_api_url() + "/bot" + token + "/" + metodo;
}

// An empty chat id counts as no chat id and falls back to the configured chat, which may itself be
// absent.
std::optional<std::string> _destino(const ChatOpt& chat_id) {
  auto aj = core::ajustes_telegram();
  if (!aj.telegram_token) return std::nullopt;
  if (chat_id && !chat_id->empty()) return chat_id;
  return aj.telegram_chat_id;
}

void enviar_telegram_texto(const std::string& texto, const ChatOpt& chat_id) {
  auto aj = core::ajustes_telegram();
  auto destino = _destino(chat_id);
  // The token is tested again although _destino has done so, because _destino reads the settings
  // separately and the dereference below uses this copy.
  if (!aj.telegram_token || !destino) return;
  auto r = util::http_post_form(_url_metodo(*aj.telegram_token, "sendMessage"),
                                {{"chat_id", *destino}, {"text", texto}}, opciones(kTimeoutTextoMs));
  // Without an HTTP answer the reason is in r.error; with one, the status and the body describe
  // the refusal.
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
  // Held through synthesis, writing and upload, so a second audio reply waits for the first to
  // finish. It is declared before temporal and therefore released after it: the file is gone
  // before another call can create one with the same name.
  std::lock_guard<std::mutex> lk(g_audio_m);
  BorrarAlSalir temporal;
  try {
    // Exceptions raised in this block, including those thrown on purpose, end in the single log
    // line of the catch below.
    if (!client) throw std::runtime_error("no hay cliente de OpenAI");
    std::string ajustado = _texto_para_voz(texto);
    // The format requested here has to agree with the .mp3 extension and the audio/mpeg type used
    // further down.
    std::string mp3 = client->sintetizar_voz(ajustado, "gpt-4o-mini-tts", "alloy", "mp3");
    fs::path ruta = fs::current_path() / ("kelo_telegram_" + std::to_string(std::time(nullptr)) + ".mp3");
    // Set before the file is opened, so that a partly written file is removed too.
    temporal.ruta = ruta;
    {
      // The inner scope closes the stream before the upload reads the file from disk.
      std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
      f.write(mp3.data(), static_cast<std::streamsize>(mp3.size()));
      // Flushing first lets the check below see errors that would otherwise surface when the
      // buffer is written out at close, such as a full disk.
      f.flush();
      if (!f) throw std::runtime_error("no se pudo escribir " + ruta.string());
    }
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
  // With the error_code overload a missing or unreadable path gives false instead of an exception.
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

// Unlike the other senders it reports the outcome, which manejar_envio_archivo turns into its
// reply. False covers a missing token or chat, a missing file, no answer and a status other than
// 200.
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

// A new value replaces the pending one, and an absent value clears it.
void _set_telegram_audio_error(const std::optional<std::string>& msg) {
  std::lock_guard<std::mutex> lk(g_error_audio_m);
  g_error_audio = msg;
}

// Reads and clears under one lock, so a stored reason is handed out at most once even with several
// callers.
std::optional<std::string> _consumir_telegram_audio_error() {
  std::lock_guard<std::mutex> lk(g_error_audio_m);
  auto v = std::move(g_error_audio);
  // A moved-from optional still holds a value, so without this reset the next call would return a
  // leftover string.
  g_error_audio.reset();
  return v;
}

std::optional<std::string> _obtener_file_path(const std::string& file_id, std::string& error) {
  auto aj = core::ajustes_telegram();
  if (!aj.telegram_token) {
    error = "Telegram no está configurado";
    return std::nullopt;
  }
  auto r =
      util::http_get(_url_metodo(*aj.telegram_token, "getFile"), {{"file_id", file_id}}, opciones(kTimeoutGetFileMs));
  if (!r.respondio()) {
    error = util::redactar(r.error);
    return std::nullopt;
  }
  if (!r.ok()) {
    error = util::redactar(std::to_string(r.status) + " " + r.body);
    return std::nullopt;
  }
  // The HTTP call succeeded, so from here the outcome and the error text depend on the reply body
  // alone.
  return _file_path_de_getfile(r.body, error);
}

std::optional<std::string> _file_path_de_getfile(std::string_view cuerpo, std::string& error) {
  auto j = util::parsear_json(cuerpo);
  if (!j.valor) {
    error = "respuesta ilegible de getFile: " + j.error;
    return std::nullopt;
  }
  const auto& v = *j.valor;
  // The order matters: each contains or type test must pass before the next index, because
  // operator[] on a const json value with a missing key is undefined behaviour. An empty path
  // counts as missing.
  if (!v.is_object() || !v.contains("result") || !v["result"].is_object() || !v["result"].contains("file_path") ||
      !v["result"]["file_path"].is_string() || v["result"]["file_path"].get<std::string>().empty()) {
    error = "getFile no devolvió file_path";
    return std::nullopt;
  }
  return v["result"]["file_path"].get<std::string>();
}

std::optional<std::string> _descargar_contenido(const std::string& file_path, std::string& error) {
  auto aj = core::ajustes_telegram();
  if (!aj.telegram_token) {
    error = "Telegram no está configurado";
    return std::nullopt;
  }
  // Downloads use the /file/bot prefix instead of a method URL, so _url_metodo does not fit here.
  auto r = util::http_get(util::telegram_api_url() + "/file/bot" + *aj.telegram_token + "/" + file_path, {},
                          opciones(kTimeoutDescargaMs));
  if (!r.respondio()) {
    error = util::redactar(r.error);
    return std::nullopt;
  }
  if (!r.ok()) {
    error = util::redactar(std::to_string(r.status) + " " + r.body);
    return std::nullopt;
  }
  // The body is a member of r and would not be moved implicitly; the explicit move avoids copying
  // the whole file.
  return std::move(r.body);
}

}  // namespace kelo::telegram
