#pragma once
// The two Spanish text adjustments that belong to the voice subsystem: the text sent to
// speech synthesis and the digits of a transcription. When the voice library is part
// of the build they are its functions; otherwise the text passes unchanged.
#include <string>

namespace kelo::telegram {

// Text adjusted for speech synthesis (normalizar_texto_para_voz of the voice subsystem).
std::string _texto_para_voz(const std::string& texto);
// Spoken numbers turned into digits (normalizar_transcripcion_numeros).
std::string _numeros_en_transcripcion(const std::string& texto);

}  // namespace kelo::telegram
