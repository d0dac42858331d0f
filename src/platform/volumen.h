#pragma once
// Master volume of the default speakers. Linux: PulseAudio/PipeWire through `pactl`
// (default sink), falling back to the ALSA mixer through `amixer` (control "Master").
// Windows: the audio endpoint volume of the default render device.
#include <stdexcept>
#include <string>

namespace kelo::platform {

// No volume control could be reached (no sound server, no mixer, tools missing).
class SinControlVolumen : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The scalar master level (1.0 is full volume; a sound server may report more).
// Throws SinControlVolumen when no control is reachable, std::runtime_error when the
// control answered something unreadable.
double leer_volumen_maestro();

// Sets the scalar master level (the caller clamps it). Throws like leer_volumen_maestro.
void fijar_volumen_maestro(double nivel);

}  // namespace kelo::platform
