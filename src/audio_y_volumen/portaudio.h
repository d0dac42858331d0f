#pragma once
// The PortAudio library as the audio module uses it: initialised once, on first use, and
// kept; re-initialised (so that devices plugged in later are seen) when a stream cannot
// be opened while no other stream is open.
#include <portaudio.h>

#include <stdexcept>
#include <string>

namespace kelo::audio_y_volumen {

// An error reported by PortAudio itself: no device, a device that cannot be opened or
// read, an unsupported format.
class ErrorPortAudio : public std::runtime_error {
 public:
  ErrorPortAudio(const std::string& msg, PaError codigo = paInternalError) : std::runtime_error(msg), codigo(codigo) {}
  PaError codigo;
};

enum class Direccion { entrada, salida };

struct FormatoFlujo {
  Direccion direccion = Direccion::salida;
  int canales = 1;
  PaSampleFormat muestra = paInt16;
  double frecuencia = 24000.0;
};

// Opens (not starts) a blocking-I/O stream on the default device of that direction.
// Throws ErrorPortAudio.
PaStream* abrir_flujo(const FormatoFlujo& formato);
// Closes a stream opened by abrir_flujo (after it was stopped or aborted). Never throws.
void cerrar_flujo(PaStream* flujo);

// The default output device's preferred sample rate (0 when there is no output device).
double frecuencia_salida_preferida();
// True when the default device of that direction accepts the format.
bool formato_admitido(const FormatoFlujo& formato);

// "<context>: <PortAudio's text>" as an exception.
[[noreturn]] void lanzar_pa(const std::string& contexto, PaError err);

}  // namespace kelo::audio_y_volumen
