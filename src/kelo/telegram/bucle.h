#pragma once
// The Telegram bot thread: long polling of the Bot API, the allowed-chat check, owner
// learning, and one reply (text and audio) per message through the Telegram chain of
// local handlers and the answer step.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/conversation/openai_cliente.h"
#include "util/json_archivo.h"

namespace kelo::telegram {

// Timing of the loop. The defaults are the production values; tests shorten them and
// replace the sleep so that back-off and the offline pause are observed, not waited.
struct OpcionesBucle {
  int long_poll_s = 25;        // sent to the service
  double http_timeout_s = 35;  // of the poll request
  double pausa_sin_internet_s = 10;
  double probe_timeout_s = 3;
  double retraso_inicial_s = 5;
  double retraso_max_s = 120;
  std::function<void(double)> dormir;  // empty = util::dormir
  std::function<bool()> continuar;     // checked before every pass; empty = forever
};

// True when a TCP connection to the probe address (KELO_PROBE_ADDR) opens in time.
bool hay_internet(double timeout_s = 3.0);

// The thread's body. Returns at once when no bot token is set. The document answers go
// through the core's document index, which always asks the current index and model, so
// the index replaced by a re-index is always the one asked.
void bucle_telegram(std::shared_ptr<const conversation::ClienteOpenAI> client, const OpcionesBucle& op = {});

// Handles the message of one update (the offset is the caller's). A failure inside is
// caught, printed and told to the chat; nothing escapes.
void _procesar_update(const util::json& update, const conversation::ClienteOpenAI& client);

// One update of a getUpdates reply and the offset that confirms it.
struct UpdateRecibido {
  util::json update;
  int64_t siguiente_offset = 0;
};
// A getUpdates reply as the loop uses it.
struct LoteUpdates {
  std::vector<UpdateRecibido> updates;  // to handle, in order
  std::optional<int64_t> offset;        // confirms the whole batch; absent when nothing moved it
  size_t sin_id = 0;                    // skipped: update_id missing or not an integer
  size_t repetidas = 0;                 // skipped: id already in this batch or already confirmed
};
// Reads a getUpdates reply body, given the offset the poll was sent with. Absent, with
// the reason, when the body is not a JSON object with "ok": true and a "result" list
// (a failed poll). An update whose id is not an integer is skipped and the offset moves
// one past it; an id below `offset` or already seen in the batch is skipped.
std::optional<LoteUpdates> _leer_updates(std::string_view cuerpo, std::string& error,
                                         std::optional<int64_t> offset = std::nullopt);

// The names of the Telegram chain's steps, in the order they are tried.
std::vector<std::string> pasos_cadena_telegram();

// The chat id of a message as text ("" when missing).
std::string _chat_id_de(const util::json& msg);

// The reply to a message that has nothing the bot can handle (a sticker, a location...).
inline constexpr const char* MSG_SIN_CONTENIDO =
    "Puedo atender mensajes de texto, notas de voz, audios y fotos. Escríbeme o mándame un audio con lo que necesitas.";
inline constexpr const char* MSG_ERROR_INTERNO =
    "Tuve un problema al atender tu mensaje. Intenta de nuevo en un momento.";

}  // namespace kelo::telegram
