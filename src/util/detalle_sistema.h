#pragma once
// What util/sistema.cpp and util/parada.cpp ask of the operating system, one file per
// system (sistema_posix.cpp, parada_posix.cpp; win/sistema_win.cpp, win/parada_win.cpp).
// Not for use outside src/util.
#include <optional>
#include <string>

namespace kelo::util::detalle {

// The variable in the process's own environment block, absent when unset.
std::optional<std::string> leer_entorno_sistema(const char* nombre);
// Sets it there, for the libraries and the children that read it.
void escribir_entorno_sistema(const char* nombre, const std::string& valor);
// Wakes whatever waits on the system's side of the stop request (see fd_parada()).
void avisar_parada_sistema();

}  // namespace kelo::util::detalle
