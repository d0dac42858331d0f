#pragma once
// The end of a turn that failed.
#include <exception>
#include <string>

#include "kelo/core/puerto_placa.h"

namespace kelo::core {

// Tells the user what happened and what to do: the status "error" with the cause as its
// detail, the sentence shown and published, "STOP" to the board, the sentence spoken
// with the status "hablando" (by the local voice when the speech service refuses it too), then
// "inactivo", which the window and MQTT show once "error" has been in sight for 3 s (or at
// the start of the next turn, whichever comes first). `generica` is the sentence for a
// failure without one of its own (see openai::aviso_de_fallo).
void avisar_fallo_de_turno(const std::exception& e, const std::string& generica, const PuertoPlaca& ser);

}  // namespace kelo::core
