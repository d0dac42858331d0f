#pragma once
// Plugs the button-aware speech into the core's slots.
namespace kelo::button {

void instalar();

}  // namespace kelo::button
