#pragma once
// Installs recording and transcription, other players and the volume into the core.
namespace kelo::audio_y_volumen {

void instalar();

}  // namespace kelo::audio_y_volumen
