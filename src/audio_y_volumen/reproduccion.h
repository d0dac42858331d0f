#pragma once
// Playing sound on the default output device without blocking: a handle per playback
// that answers is-playing, stop and wait-until-done, from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_y_volumen/portaudio.h"

namespace kelo::audio_y_volumen {

// Interleaved signed 16-bit samples.
struct AudioPcm {
  int frecuencia = 24000;
  int canales = 1;
  std::vector<int16_t> muestras;
  size_t frames() const { return canales > 0 ? muestras.size() / static_cast<size_t>(canales) : 0; }
};

// Reads a WAV file (any PCM or float WAV libsndfile reads). A streamed WAV whose RIFF and
// data sizes are placeholders (0xFFFFFFFF) is read up to the bytes actually present.
// Throws std::runtime_error when the file cannot be read.
AudioPcm cargar_wav(const std::filesystem::path& ruta);

// The sound at another rate and channel count (linear resampling, channels mapped).
AudioPcm convertir_audio(const AudioPcm& audio, int frecuencia, int canales);

// A sine tone (for the button's acknowledgement beep).
AudioPcm tono(double hz, double segundos, int frecuencia = 24000, double amplitud = 0.3);

class Reproduccion {
 public:
  virtual ~Reproduccion() = default;
  // Starts a prepared playback. Does nothing when it was stopped before it started.
  // Throws ErrorPortAudio when the device refuses to start.
  virtual void iniciar() = 0;
  // True from preparation until the sound has been played to its end or stopped.
  virtual bool reproduciendo() const = 0;
  // Stops the sound and returns once the device is silent. True for the one call that cut
  // a sound still playing; harmless (false) when it had finished or was stopped already.
  virtual bool detener() = 0;
  // Blocks until the sound has finished (a stop from another thread also ends it).
  virtual void esperar() = 0;
  // When the first frames were handed to the device (absent before that).
  virtual std::optional<std::chrono::steady_clock::time_point> primer_frame_entregado() const = 0;
};

using ReproduccionPtr = std::shared_ptr<Reproduccion>;

// A playback whose sound arrives while it plays (a streamed answer). It plays what it has
// been given so far, waits for more, and ends once the input was closed and all of it
// was played (or at a stop).
class ReproduccionEnFlujo : public Reproduccion {
 public:
  // Adds interleaved samples in the format given at preparation (any count; a frame may
  // be split between two calls).
  virtual void agregar(const int16_t* muestras, size_t n) = 0;
  // No more sound will come.
  virtual void cerrar_entrada() = 0;
};

using ReproduccionEnFlujoPtr = std::shared_ptr<ReproduccionEnFlujo>;

// Opens the default output device for the sound without starting it (the handle already
// counts as playing, so that it can be published and stopped before a single frame
// sounds). When the device does not take the sound's rate or channel count, the sound is
// converted to what it takes. Throws ErrorPortAudio when the device cannot be opened, or
// at once with Espera::nunca when the audio library is not free right now.
ReproduccionPtr preparar_reproduccion(AudioPcm audio, Espera espera = Espera::acotada);

// preparar_reproduccion for a sound of `frecuencia` Hz and `canales` channels whose samples
// are added as they arrive.
ReproduccionEnFlujoPtr preparar_reproduccion_en_flujo(int frecuencia, int canales, Espera espera = Espera::acotada);

// preparar_reproduccion, then iniciar: returns at once while a background thread feeds
// the device until the sound ends.
ReproduccionPtr reproducir(AudioPcm audio, Espera espera = Espera::acotada);

}  // namespace kelo::audio_y_volumen
