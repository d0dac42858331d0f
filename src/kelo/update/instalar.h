#pragma once
// Plugs the self-update into the core: fills the start-up slot iniciar_check_actualizaciones.
namespace kelo::update {

void instalar();

}  // namespace kelo::update
