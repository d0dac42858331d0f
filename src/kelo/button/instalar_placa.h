#pragma once
// Plugs the button board (finding and opening its port, the button waits) into the
// core's slots.
namespace kelo::button {

void instalar_placa();

}  // namespace kelo::button
