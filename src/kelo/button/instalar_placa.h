#pragma once
// Installs the button board (finding and opening its port, the button waits) into the
// core.
namespace kelo::button {

void instalar_placa();

}  // namespace kelo::button
