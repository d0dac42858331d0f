#pragma once
// The end of a turn that failed.
#include <exception>
#include <string>

#include "serial_utils/puerto.h"

namespace kelo::core {

// Tells the user what happened and what to do: the status "error" with the cause as its
// detail, the sentence shown and published, "STOP" to the board, the sentence spoken
// (when speech works) with the status "hablando", then "inactivo". `generica` is the sentence for a
// failure without one of its own (see conversation::aviso_de_fallo).
void avisar_fallo_de_turno(const std::exception& e, const std::string& generica, const serial_utils::SerialPtr& ser);

}  // namespace kelo::core
