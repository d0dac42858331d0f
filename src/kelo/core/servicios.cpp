#include "kelo/core/servicios.h"

#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"

namespace kelo::core {

namespace {

// What the stop must cut on the main loop's behalf: a reply being prepared or spoken and
// a recording in progress (their own code also refuses to start once the stop is raised).
void _callar_para_salir() {
  if (auto cancel = tts_cancel_event()) cancel->set();
  voz()->detener_audio_si_hablando();
  grabacion()->marcar_fin_grabacion_por_boton();
}

}  // namespace

void iniciar_servicios() {
  util::iniciar_servicios();
  al_parar(_callar_para_salir);
}

}  // namespace kelo::core
