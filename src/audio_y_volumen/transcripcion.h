#pragma once
// Transcription of kelo_input.wav with the OpenAI speech-to-text service, a second try
// for known failure shapes, and the clean-up of numbers: codes spoken digit by digit
// after a code word are joined, and numbers spoken as words are appended as digits.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "openai/cliente.h"

namespace kelo::audio_y_volumen {

inline constexpr const char* STT_MODELO = "gpt-4o-transcribe";
inline constexpr const char* STT_IDIOMA = "es";
inline constexpr double STT_TEMPERATURA = 0.0;
inline constexpr const char* PROMPT_TRANSCRIPCION =
    "Transcribe en espanol. Si escuchas numeros o codigos, escribelos como digitos (ej: 'dos mil veintidos' -> "
    "'2022').";
inline constexpr const char* PROMPT_TRANSCRIPCION_REINTENTO =
    "El usuario suele decir comandos cortos y claves numericas. Transcribe solo lo que escuches. Si hay un numero, "
    "escribelo en digitos.";

// Speech this long (from its first to its last sound) is what five words take at an
// ordinary pace (about 200 words a minute), and so may give a text that calls for the
// second prompt: both prompts are then asked at once. Shorter speech asks the second
// prompt only after the first text calls for it, as does an empty first text.
inline constexpr double VOZ_PARA_CINCO_PALABRAS = 1.5;

// Transcribes kelo_input.wav; the normalised text, possibly empty. A failure of the
// first request is thrown; a failure of the second is printed and the first text kept.
// When the file holds what anticipar_transcripcion was last given, the requests made
// then are the ones used.
std::string transcribir_audio(const openai::ClienteOpenAI& client);
// The same with a shared client: a request that turns out not to be needed is left to end
// on its own instead of being waited for.
std::string transcribir_audio(std::shared_ptr<const openai::ClienteOpenAI> client);

// Starts transcribing `pcm` (16 kHz mono, what the recording would write if it ended at
// this pause) in the background, from a private temporary copy named kelo_input.wav.
// Replaces any earlier such transcription. Never throws.
void anticipar_transcripcion(std::shared_ptr<const openai::ClienteOpenAI> client, const std::vector<int16_t>& pcm);
// The speech went on: the transcription started ahead is dropped.
void descartar_transcripcion_anticipada();

// "clave 4 5 6 7" -> "clave 4567"; a text without digits gets the numbers it says in
// words appended as digits ("dos mil veintidos" -> "dos mil veintidos 2022").
std::string normalizar_transcripcion_numeros(const std::string& texto);

// Lower case, NFD, combining marks dropped.
std::string _normalizar_texto_numeros(const std::string& texto);
bool _es_transcripcion_sospechosa(const std::string& texto);
bool _parece_prompt_transcripcion(const std::string& texto);
std::string _normalizar_codigos_espaciados(const std::string& texto);
std::vector<std::string> _extraer_numeros_por_palabras(const std::string& texto);

}  // namespace kelo::audio_y_volumen
