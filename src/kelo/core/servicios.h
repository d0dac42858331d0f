#pragma once
// The core's names for the thread owner and the orderly stop, which live in util/servicios.h
// so that every library may start its threads there. The core adds to the stop what it must
// cut on the main loop's behalf (iniciar_servicios).
#include "util/servicios.h"

namespace kelo::core {

using util::HiloServicio;
using util::HiloServicioPtr;
using util::HiloUnico;
using util::Servicios;

using util::ESCALA_PLAZOS;
using util::PLAZO_FINAL;
using util::PLAZO_HILOS;

using util::al_parar;
using util::esperar_parada;
using util::lanzar_hilo;
using util::pedir_parada;
using util::servicios;
using util::terminar_servicios;

// True from the first pedir_parada on.
inline bool parada_pedida() { return util::parada_ordenada_pedida(); }

// Once, first thing in main: util::iniciar_servicios (SIGINT and SIGTERM lead to the orderly
// stop, console input without a stdio buffer), and the stop cuts speech and recording.
void iniciar_servicios();

}  // namespace kelo::core
