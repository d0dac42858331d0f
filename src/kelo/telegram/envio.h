#pragma once
// Everything the assistant sends over Telegram and every file it fetches from it.
// No operation throws: each failure ends in one console line (the token redacted).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/conversation/openai_cliente.h"

namespace kelo::telegram {

using ChatOpt = std::optional<std::string>;

// "<base>/bot<token>/<metodo>" for the current token (empty when there is none).
std::string _url_metodo(const std::string& token, const std::string& metodo);

// The destination: the given chat, else the owner's chat; absent when Telegram is off
// (no token) or no chat is known.
std::optional<std::string> _destino(const ChatOpt& chat_id);

void enviar_telegram_texto(const std::string& texto, const ChatOpt& chat_id = std::nullopt);
// Synthesises the text (MP3) and sends it as an audio message. The temporary MP3 in
// the working folder is removed on every path.
void enviar_telegram_audio_desde_texto(const std::string& texto, const conversation::ClienteOpenAI* client,
                                       const ChatOpt& chat_id = std::nullopt);
void enviar_telegram_imagen(const std::filesystem::path& local_path, const std::string& caption = "",
                            const ChatOpt& chat_id = std::nullopt);
// True when the service accepted the document.
bool enviar_telegram_archivo(const std::filesystem::path& local_path, const std::string& caption = "",
                             const ChatOpt& chat_id = std::nullopt);

// The one-slot reason why the last voice note yielded no text.
void _set_telegram_audio_error(const std::optional<std::string>& msg);
std::optional<std::string> _consumir_telegram_audio_error();

// The largest file taken from Telegram (KELO_TELEGRAM_MAX_MB, 20 MB), in bytes, and the
// reply that refuses a larger one: "El archivo es demasiado grande: el máximo son 20 MB.".
uint64_t _max_archivo_telegram();
std::string _msg_archivo_grande();

// A file as getFile describes it.
struct ArchivoTelegram {
  std::string file_path;
  std::optional<uint64_t> file_size;
};
// Why a file could not be had: any failure, or a file above the size limit (its size
// from getFile, the service's own "file is too big", or the bytes that kept coming).
struct FalloArchivo {
  std::string error;
  bool grande = false;
};

// getFile: the `file_path` of a file id; absent on failure with the (redacted) reason.
// A file above _max_archivo_telegram() is refused here, before any download.
std::optional<std::string> _obtener_file_path(const std::string& file_id, std::string& error);
std::optional<ArchivoTelegram> _obtener_archivo(const std::string& file_id, FalloArchivo& fallo);
// The `file_path` of a getFile reply body; absent with the reason when it has none.
std::optional<std::string> _file_path_de_getfile(std::string_view cuerpo, std::string& error);
std::optional<ArchivoTelegram> _archivo_de_getfile(std::string_view cuerpo, std::string& error);
// The bytes of "file/bot<token>/<file_path>", never more than _max_archivo_telegram() of
// them; absent on failure with the reason.
std::optional<std::string> _descargar_contenido(const std::string& file_path, std::string& error);
std::optional<std::string> _descargar_contenido(const std::string& file_path, FalloArchivo& fallo);
// The same bytes streamed into `destino` (a new private file; nothing is left there on a
// failure). False with the reason.
bool _descargar_a_archivo(const std::string& file_path, const std::filesystem::path& destino, FalloArchivo& fallo);

}  // namespace kelo::telegram
