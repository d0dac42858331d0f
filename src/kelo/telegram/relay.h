#pragma once
// Spoken relay: "dile a Ana que ya voy" said at home goes to Ana's Telegram chat.
#include <optional>
#include <string>
#include <utility>

namespace kelo::telegram {

// (name or absent, message or empty) or absent, on the folded request.
std::optional<std::pair<std::optional<std::string>, std::string>> _extraer_comando_mensaje_telegram(
    const std::string& texto_original);
// The same, with the message as the user wrote or said it (accents and capitals kept):
// the match is made on the folded text and the same span is taken from the original.
// This is what is relayed.
std::optional<std::pair<std::optional<std::string>, std::string>> _extraer_comando_mensaje_telegram_original(
    const std::string& texto_original);
std::optional<std::string> _extraer_nombre_simple(const std::string& texto_original);
std::optional<std::string> _resolver_chat_id_por_nombre(const std::string& nombre);
std::string _nombre_para_voz(const std::string& nombre);
std::string _enviar_mensaje_telegram_local(const std::string& nombre, const std::string& mensaje);

// The reply to speak, or absent when the utterance is not a relay and nothing is pending.
std::optional<std::string> manejar_mensaje_telegram_local(const std::string& texto_original);

// Forgets both pending values (tests).
void _reiniciar_relay();

}  // namespace kelo::telegram
