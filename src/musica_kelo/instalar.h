#pragma once
// Installs the music library and player into the core (the music player capability).
namespace kelo::musica_kelo {

void instalar();

}  // namespace kelo::musica_kelo
