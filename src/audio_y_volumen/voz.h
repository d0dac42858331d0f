#pragma once
// Speech output: the answer text adjusted for reading aloud, synthesised by the OpenAI
// text-to-speech service and streamed: it plays on the default output device from the
// first audio bytes on, while the whole answer is written to kelo_output.wav (under a
// temporary name until the last byte is in).
//
// One voice at a time: a speech that starts while another is still playing stops the
// earlier one first (the newer answer takes over the output). The voice that can be
// heard is therefore always the one held in `playback_object`, and a stop from the
// button, a hotkey or the window always reaches it.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio_y_volumen/reproduccion.h"
#include "openai/cliente.h"
#include "util/sync.h"

namespace kelo::audio_y_volumen {

// Relative: the file lands in the current working directory. Every speech overwrites it.
inline constexpr const char* AUDIO_SALIDA = "kelo_output.wav";
// The most of one streamed speech that is taken: what comes beyond is not received.
inline constexpr uint64_t MAX_VOZ_BYTES = uint64_t{64} << 20;
inline constexpr uint64_t MAX_VOZ_SEGUNDOS = 600;
inline constexpr const char* TTS_MODELO = "gpt-4o-mini-tts";
inline constexpr const char* TTS_VOZ = "alloy";
inline constexpr const char* TTS_FORMATO = "wav";

// The playback most recently started by hablar / hablar_async, or empty. Read, replaced
// and cleared from several threads; a thread that has read the handle can still query
// or stop that playback after another thread replaced or cleared it.
extern std::atomic<ReproduccionPtr> playback_object;

// Numbers and codes made readable: "3.5" -> "3 punto 5"; a bare number of 3 to 12
// digits, or one of 3 to 12 digits after a code word, is read digit by digit when it
// starts with 0 or has 7 digits or more ("0456" -> "cero, cuatro, cinco, seis").
std::string normalizar_texto_para_voz(const std::string& texto);

// Requests the speech on the calling thread, starts playing it at its first bytes and
// returns once the whole answer has arrived (the playback goes on; esperar_fin_audio waits
// for it), or at once when the voice is stopped meanwhile (the transfer is abandoned).
// Failures of the service, of writing the file or of starting playback are thrown.
// While the service is out (no connection, time-out, 5xx, 429, or a stream that breaks
// half-way) the local voice of voz_local.h speaks instead, through the same file and
// device, in both ways of speaking; the console says so once per outage. With
// `local_si_rechaza` (a failure's apology: the service that failed is likely to refuse this
// too) any refusal of the service, a rejected key included, is spoken by the local voice.
void hablar(const std::string& texto, const openai::ClienteOpenAI& client, bool local_si_rechaza = false);

// The background thread of hablar_async.
class HiloVoz {
 public:
  // False once the thread has ended (played, cancelled or failed).
  bool vivo() const;
  // Blocks until the thread has ended.
  void unir() const;

 private:
  friend std::shared_ptr<HiloVoz> hablar_async(const std::string&, std::shared_ptr<const openai::ClienteOpenAI>,
                                               std::shared_ptr<util::Evento>, bool);
  void terminar();
  mutable util::Evento fin_;
};

// Generates and plays the speech on a thread of the program's services (their stop ends
// it) and returns that thread's handle at once. The cancel signal (may be empty) is
// honoured all along: before the service request (nothing is asked), before the first
// audio (nothing is played) and during the stream (the playback and the transfer stop);
// kelo_output.wav is replaced only by a speech that arrived whole. `local_si_rechaza` as
// for hablar.
std::shared_ptr<HiloVoz> hablar_async(const std::string& texto, std::shared_ptr<const openai::ClienteOpenAI> client,
                                      std::shared_ptr<util::Evento> cancel_event, bool local_si_rechaza = false);

// An answer spoken piece by piece while its text is still arriving: each piece is asked
// of the speech service as soon as the one before it has arrived (while that one still
// plays) and its sound follows in the same playback, so the pieces are heard one after
// the other without a pause and one stop (the button, a hotkey, the window) silences them
// all. kelo_output.wav gets the whole answer once every piece has been played; a stopped
// answer leaves it as it was. A piece the service cannot speak during an outage is said
// with the local voice. The work runs on a thread of the program's services.
class VozEnFrases {
 public:
  // `cancel_event` (may be empty) stops everything once set, as detener() does.
  VozEnFrases(std::shared_ptr<const openai::ClienteOpenAI> client, std::shared_ptr<util::Evento> cancel_event);
  ~VozEnFrases();  // stops what is still pending and waits for the thread
  VozEnFrases(const VozEnFrases&) = delete;
  VozEnFrases& operator=(const VozEnFrases&) = delete;

  // One more piece to say (ignored once closed or stopped).
  void decir(const std::string& frase);
  // No piece follows: the speech ends once the pieces given have been played.
  void cerrar();
  // Stops the playback, the request under way and every pending piece at once.
  void detener();
  // Stopped by detener, by the cancel signal or by a stop of its playback (whoever did it).
  bool detenida() const;
  // False once everything was played, or stopped, or failed.
  bool vivo() const;
  // Blocks until !vivo().
  void esperar() const;
  // The failure that cut the speech short (the service failing when the local voice
  // cannot stand in, the file, the device), or empty.
  std::exception_ptr fallo() const;
  // Whether the failure was our side's (the file, the device) rather than the service's.
  bool fallo_de_reproduccion() const;

  struct Estado;

 private:
  std::shared_ptr<Estado> e_;
};

// Stops the held playback if it is playing (true then) and clears the handle.
bool detener_audio_si_hablando();
// Blocks until the held playback has finished, then clears the handle.
void esperar_fin_audio();
// True when a handle is held and it is playing.
bool audio_reproduciendo();

// The start of a streamed WAV answer: where its samples begin and their format.
struct CabeceraWav {
  size_t inicio_datos = 0;
  int frecuencia = 0;
  int canales = 0;
};
// Reads the header from the bytes of a WAV answer received so far: absent while it is not
// complete yet; throws std::runtime_error when the bytes are no 16-bit PCM WAV, or no
// samples begin within the first 64 KiB. The sizes may be placeholders (0xFFFFFFFF).
std::optional<CabeceraWav> _leer_cabecera_wav(const std::string& bytes);

// Clears playback_object if it still holds `h` (a newer handle stays).
void _limpiar_playback(const ReproduccionPtr& h);

// What follows a text-to-speech answer: writes the WAV bytes to kelo_output.wav, then
// (unless `cancelado` says so once the file is written) prints the playback line, stops
// the voice still playing and starts this one, publishing its handle. False when
// cancelled. Throws when the file cannot be written or the sound cannot be played.
bool _reproducir_respuesta_tts(const std::string& wav, const std::function<bool()>& cancelado = {});

}  // namespace kelo::audio_y_volumen
