#pragma once
// Plugs speech output, recording, transcription, other players and the volume into the
// core's slots.
namespace kelo::audio_y_volumen {

void instalar();

}  // namespace kelo::audio_y_volumen
