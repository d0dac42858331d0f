#pragma once
// The PortAudio library as the audio module uses it. Its start-up runs once, on a thread
// of its own, with a time limit: a sound server that never answers (a JACK client stuck
// on a lock left by a dead process) must not freeze whoever wants to play or record, so
// a start-up that fails or runs out of time is said once and the assistant goes on
// without sound. The library is started again (so that devices plugged in later are
// seen) when a stream cannot be opened while no other stream is open and the devices or
// the sound configuration changed since its last start.
#include <portaudio.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace kelo::audio_y_volumen {

// An error reported by PortAudio itself: no device, a device that cannot be opened or
// read, an unsupported format; also an audio library that did not start.
class ErrorPortAudio : public std::runtime_error {
 public:
  ErrorPortAudio(const std::string& msg, PaError error = paInternalError) : std::runtime_error(msg), codigo(error) {}
  PaError codigo;
};

// How long an audio call may wait for the library: until its start-up has ended (at most
// the start-up's time limit) and another thread's call into the library is done, or not
// at all (the call then fails at once, as without a device).
enum class Espera { acotada, nunca };

// Time a start-up of the library may take before the assistant goes on without sound.
inline constexpr std::chrono::milliseconds kLimiteInicioAudio{10000};

// Starts the library's start-up on its own thread, unless it ran or runs already, and
// returns at once. Called early at start-up; the first audio call starts it otherwise.
// Never lets the library start a JACK server.
void iniciar_audio(std::chrono::milliseconds limite = kLimiteInicioAudio);
// True when the library is ready for streams now; never waits.
bool audio_listo();
// Waits until a start-up that runs has returned from the library, however long that takes
// (the caller's time limit is its own); returns at once when none runs.
void esperar_fin_del_inicio();

enum class Direccion { entrada, salida };

struct FormatoFlujo {
  Direccion direccion = Direccion::salida;
  int canales = 1;
  PaSampleFormat muestra = paInt16;
  double frecuencia = 24000.0;
};

// Opens (not starts) a blocking-I/O stream on the default device of that direction.
// Throws ErrorPortAudio.
PaStream* abrir_flujo(const FormatoFlujo& formato, Espera espera = Espera::acotada);
// Closes a stream opened by abrir_flujo (after it was stopped or aborted). Never throws.
void cerrar_flujo(PaStream* flujo);

// The default output device's preferred sample rate (0 when there is no output device
// or the library is not ready).
double frecuencia_salida_preferida(Espera espera = Espera::acotada);
// True when the default device of that direction accepts the format.
bool formato_admitido(const FormatoFlujo& formato, Espera espera = Espera::acotada);

// What the library's device list depends on (device nodes, sound server sockets, ALSA
// configuration files), as one comparable text.
std::string firma_de_dispositivos();
// How many times the library was started (each start makes the device list anew).
size_t _listados_de_dispositivos();

// "<context>: <PortAudio's text>" as an exception.
[[noreturn]] void lanzar_pa(const std::string& contexto, PaError err);

}  // namespace kelo::audio_y_volumen
