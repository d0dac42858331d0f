#pragma once
// Recording the user from the default microphone until silence, a time limit or a
// manual stop, into a 16 kHz mono 16-bit WAV file; the last recording error; the
// button's acknowledgement beep.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelo::audio_y_volumen {

inline constexpr int SAMPLE_RATE = 16000;
inline constexpr double CHUNK_DUR = 0.3;
inline constexpr size_t CHUNK_MUESTRAS = 4800;  // SAMPLE_RATE * CHUNK_DUR
inline constexpr double UMB_SILENCIO = 0.003;
inline constexpr double TIEMPO_SILENCIO_MIN = 5.0;
inline constexpr double DURACION_GRABACION = 20.0;
// Once speech has been heard the recording ends after this much silence following it...
inline constexpr double SILENCIO_TRAS_VOZ = 0.7;
// ...and keeps this much of that silence; a pause this long is where the transcription
// may start ahead of the end.
inline constexpr double COLA_TRAS_VOZ = 0.3;
// Once speech has been heard the device is read in shorter pieces (50 ms), so that the
// end follows the silence closely.
inline constexpr size_t BLOQUE_TRAS_VOZ = 800;
// Relative: the file lands in the current working directory.
inline constexpr const char* AUDIO_ENTRADA = "kelo_input.wav";

// Where the recording reads its chunks from. The real one is the default input device
// through PortAudio; tests feed synthetic chunks.
class FuenteCaptura {
 public:
  virtual ~FuenteCaptura() = default;
  // Fills `destino` with the next `n` samples (floats in -1..1), blocking as long as the
  // device takes. An overflow of the device is not an error. Throws ErrorPortAudio when
  // the device cannot be read.
  virtual void leer(float* destino, size_t n) = 0;
};

// Told about the pauses of the speech while it is being recorded (from the recording's
// thread; both may be empty).
struct AvisosPausa {
  // The first COLA_TRAS_VOZ of silence after speech: the samples the file would hold if
  // the recording ended now.
  std::function<void(const std::vector<int16_t>& pcm)> pausa;
  // The speech went on after that pause: those samples will not be the recording.
  std::function<void()> sigue;
};

// Opens a capture source (16 kHz, mono, float samples); throws ErrorPortAudio when the
// input device cannot be opened.
using AbridorCaptura = std::function<std::unique_ptr<FuenteCaptura>()>;
// Seconds on a steady clock.
using Reloj = std::function<double()>;

// The default input device through PortAudio.
std::unique_ptr<FuenteCaptura> abrir_microfono();

// Clears the manual-stop flag; called just before grabar_audio.
void iniciar_ciclo_grabacion();
// Sets the manual-stop flag (from any thread); the recording ends before its next chunk.
void marcar_fin_grabacion_por_boton();

// Records from the default microphone and writes kelo_input.wav. True on success; false
// on a capture failure, with obtener_ultimo_error_audio() telling "no_mic" (the input
// device cannot be opened or read) or "error". A failure to write the file is thrown.
// Until speech is heard, 17 quiet chunks end the recording; once it has been heard,
// SILENCIO_TRAS_VOZ of silence after it does, and the file keeps only COLA_TRAS_VOZ of
// that silence. 20 s and the manual stop end it at any time.
bool grabar_audio(const AvisosPausa& avisos = {});
// The same with another source and clock (the chunk rules are the same).
bool _grabar_audio_con(const AbridorCaptura& abrir, const Reloj& reloj, const AvisosPausa& avisos = {});
// Samples the last recording read from its source (also when it failed).
size_t _muestras_leidas();

// Writes 16 kHz mono 16-bit PCM WAV bytes to `destino`, through `destino`.tmp renamed
// over it once complete. Throws std::runtime_error.
void _escribir_wav16(const std::string& destino, const std::vector<int16_t>& pcm);

// "no_mic", "error", or absent.
std::optional<std::string> obtener_ultimo_error_audio();
void limpiar_error_audio();

// Floats to 16-bit samples: clipped to -1..1, times 32767, fraction dropped.
std::vector<int16_t> _a_pcm16(const std::vector<float>& muestras);

// A short 1200 Hz tone of 80 ms on the default output, played to its end. Never fails
// and never waits for the audio library: without an output device, while the library is
// still starting or while another thread is inside it, it does nothing.
void beep_boton();

}  // namespace kelo::audio_y_volumen
