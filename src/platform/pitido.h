#pragma once
// The system's own beep.
#include <string>

namespace kelo::platform {

// Windows: the Beep service at `frecuencia_hz` for `duracion_ms` (it blocks that long),
// falling back to the default message sound when the beep is refused. Linux has no
// system beep to call: false at once (the audio output plays a tone instead). On
// failure `error` (optional) tells why.
bool pitido_sistema(int frecuencia_hz, int duracion_ms, std::string* error = nullptr);

}  // namespace kelo::platform
