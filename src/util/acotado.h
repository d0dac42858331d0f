#pragma once
// Texts from outside kept within bounds: cut at a size without splitting a character,
// control characters taken out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::util {

// The longest typed line or transcription the program takes (as an MQTT command).
inline constexpr size_t MAX_TEXTO_ENTRADA = size_t{64} * 1024;

// The first `max_bytes` bytes of `texto` or fewer, never half a UTF-8 character.
std::string cortar_utf8(std::string_view texto, size_t max_bytes);

// `texto` without its control characters (U+0000-U+001F, U+007F, U+0080-U+009F), newline
// and tab kept.
std::string quitar_controles(std::string_view texto);

// The value of the first string member `clave` in a JSON text that may be cut short, up
// to `max_bytes` bytes of it (escapes decoded); absent when the member is not there.
// For a reply too large to be read whole.
std::optional<std::string> prefijo_cadena_json(std::string_view cuerpo, std::string_view clave, size_t max_bytes);

}  // namespace kelo::util
