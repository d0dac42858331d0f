#pragma once
// Installs the music library and player into the core (the music player capability) and
// registers the music skill's help.
#include <optional>
#include <string>

#include "kelo/core/capacidades/musica.h"

namespace kelo::musica_kelo {

void instalar();

// What the request asks of the music, as the installed player answers the core.
std::optional<core::AccionMusica> accion_musica(const std::string& texto);

}  // namespace kelo::musica_kelo
