#pragma once
// Installs the speech with the button (spoken answers the board can cut) into the core.
namespace kelo::button {

void instalar();

}  // namespace kelo::button
