#pragma once
// Voice notes, audio files and audio documents received by the bot: download, conversion
// to 16 kHz mono WAV with ffmpeg when the format needs it, and Spanish transcription.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "kelo/conversation/openai_cliente.h"
#include "util/json_archivo.h"

namespace kelo::telegram {

extern const char* const PROMPT_TRANSCRIPCION_TELEGRAM;
inline constexpr const char* MSG_FALTA_FFMPEG = "No pude transcribir el audio porque falta ffmpeg en esta PC.";
inline constexpr const char* MSG_NOTA_NO_CONVERTIDA = "No pude convertir esa nota de voz.";
inline constexpr const char* MSG_AUDIO_MP3_WAV = "No pude transcribir el audio. Intenta enviar un mp3 o wav.";

// BASE_DIR/telegram_audio, created when missing.
std::filesystem::path get_ruta_audio_telegram();
std::string _ext_from_mime(const std::optional<std::string>& mime);
// True when the message carries a voice note, an audio file or an audio document.
bool _es_mensaje_audio(const util::json& msg);
// (file id, media type) or (absent, absent).
std::pair<std::optional<std::string>, std::optional<std::string>> _extraer_file_id_audio(const util::json& msg);
std::optional<std::filesystem::path> _descargar_audio_telegram(const util::json& msg);
std::optional<std::filesystem::path> _convertir_audio_a_wav(const std::filesystem::path& ruta_audio);
// The transcribed text, or empty; a reason may be left in the audio error slot. A failure
// with a sentence of its own (conversation::fallo_con_frase_propia) is thrown.
std::string transcribir_audio_telegram(const util::json& msg, const conversation::ClienteOpenAI& client);

}  // namespace kelo::telegram
