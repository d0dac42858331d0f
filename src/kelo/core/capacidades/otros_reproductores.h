#pragma once
// Other players and the master volume: music playing elsewhere is paused for a turn and
// resumed after it (filled by the audio subsystem).
#include <memory>

namespace kelo::core {

// The base class is the absent control: nothing is paused, resumed or restored.
class OtrosReproductores {
 public:
  virtual ~OtrosReproductores() = default;
  virtual void pausar_musica_externa() {}
  // The same without waiting for the players' answers: the caller goes on at once, and our
  // next sound or recording (and every later pause, resume or cancel) waits until the
  // pause is done. This base pauses on the calling thread.
  virtual void pausar_musica_externa_en_paralelo() { pausar_musica_externa(); }
  // Returns once a pause started by pausar_musica_externa_en_paralelo is done. A music
  // request waits for it before it touches the player, so that the pause only reaches
  // what was playing before the request, never the music the request starts.
  virtual void esperar_pausa_en_curso() {}
  // Resumes what pausar_musica_externa paused (nothing when nothing was paused).
  virtual void reanudar_musica_externa() {}
  // Forgets the pending resume, so that the music the user started keeps playing.
  virtual void cancelar_reanudacion_musica() {}
  // Puts back the speaker level saved before listening.
  virtual void restaurar_volumen() {}
};

std::shared_ptr<OtrosReproductores> otros_reproductores();
void instalar_otros_reproductores(std::shared_ptr<OtrosReproductores> o);

}  // namespace kelo::core
