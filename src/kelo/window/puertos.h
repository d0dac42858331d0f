#pragma once
// The serial ports the window offers in its port chooser.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelo::window {

// (device name, description)
using PuertoListado = std::pair<std::string, std::string>;
using ListadorPuertos = std::function<std::vector<PuertoListado>()>;

// The ports of the machine, as the board module lists them (serial_utils).
std::vector<PuertoListado> listar_puertos_disponibles();

// Replaces the source of the list (tests; an empty function restores the default).
void fijar_listador_puertos(ListadorPuertos f);

}  // namespace kelo::window
