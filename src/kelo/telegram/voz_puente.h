#pragma once
// The two Spanish text adjustments of the voice subsystem that Telegram uses.
#include <string>

namespace kelo::telegram {

// Text adjusted for speech synthesis (numbers and codes made readable).
std::string _texto_para_voz(const std::string& texto);
// Spoken numbers of a transcription turned into digits.
std::string _numeros_en_transcripcion(const std::string& texto);

}  // namespace kelo::telegram
