#pragma once
// Other players and the master volume. Around every turn the music playing on the
// computer is paused and afterwards resumed, but only when this module paused it: the
// assistant's own player (VLC) through its control interface, any other player through
// the desktop's media Play/Pause control.
//
// Pause and resume calls are serialised: two threads asking at once send one command.
//
// The master volume is not lowered for listening: with the music paused there is nothing
// of ours playing during a recording, and a volume left at 15 % after an interrupted turn
// would outlive the assistant. bajar_volumen_para_escuchar exists for callers that want
// it; restaurar_volumen then puts the saved level back once.
#include <memory>
#include <optional>

namespace kelo::audio_y_volumen {

inline constexpr double VOL_ESCUCHAR = 0.15;

// The assistant's own player, which a pause and a resume try before the media control.
// The base class is the absent player: it never runs, so the media control is used.
class ReproductorPropio {
 public:
  virtual ~ReproductorPropio() = default;
  virtual bool activo() { return false; }
  // Each false when the player did not take the command.
  virtual bool pausar() { return false; }
  virtual bool continuar() { return false; }
};
// Installs the own player (nullptr: the absent one again). Filled by the program's
// start-up with the music subsystem's player.
void fijar_reproductor_propio(std::shared_ptr<ReproductorPropio> r);

// True from the moment a pause was asked for until the resume was delivered or a caller
// said the music should not be resumed.
bool musica_pausada_por_kelo();

void pausar_musica_externa();
void reanudar_musica_externa();
void cancelar_reanudacion_musica();
// pausar_musica_externa on a worker: returns at once. Every pause, resume and cancel
// above, every sound prepared with a wait for the device and every recording first wait
// for that worker (esperar_pausa_en_curso), so the order of the requests and the silence
// around our own sound stay as with a pause made in place.
void pausar_musica_externa_en_paralelo();
// Returns once no pause is running on a worker.
void esperar_pausa_en_curso();

// The master level (0.0 to 1.0), or absent when it cannot be read.
std::optional<double> obtener_volumen_maestro();
// Sets the master level, clamped to 0.0..1.0.
void establecer_volumen_maestro(double nivel);
// Saves the current level and sets VOL_ESCUCHAR (nothing when a level is saved already).
void bajar_volumen_para_escuchar();
// Puts the saved level back and forgets it (nothing when none is saved).
void restaurar_volumen();
// The saved level (tests, status).
std::optional<double> volumen_previo();

}  // namespace kelo::audio_y_volumen
