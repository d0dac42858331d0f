// Windows: pausing and resuming other players with the media key Play/Pause. The system
// cannot tell whether anything plays: the key is sent and counts as a pause (or resume)
// once delivered.
#include "platform/medios.h"
#include "platform/medios_pausa.h"

namespace kelo::platform {
namespace {

bool enviar_play_pausa() {
  std::string error;
  if (!tecla_play_pausa(&error)) throw ErrorMedios(error);
  return true;
}

}  // namespace

bool pausar_reproductor_medios() { return enviar_play_pausa(); }
bool reanudar_reproductor_medios() { return enviar_play_pausa(); }

}  // namespace kelo::platform
