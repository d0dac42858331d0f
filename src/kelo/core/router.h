#pragma once
// The turn router: local handlers first, then documents, the general model or the web.
#include <functional>
#include <string>
#include <vector>

#include "kelo/core/puerto_placa.h"

namespace kelo::core {

// Carries out one request: window text, spoken reply, board commands, histories and
// memory. `ser` is the board connection or absent. `en_marcha`, when given, runs once the
// turn is under way (its "pensando" status is out) and before any step; a blank request
// runs nothing.
void procesar_texto_usuario(const std::string& texto_original, const std::string& modo, const PuertoPlaca& ser,
                            const std::function<void()>& en_marcha = {});

// The names of the spoken chain's steps, in the order they are tried.
std::vector<std::string> pasos_cadena_voz();

// The short pause after a full turn (0.2 s), adjustable for measurements.
void fijar_pausa_fin_turno(double segundos);

// Case-exact removal of the web phrases; the query of a web request.
std::string consulta_web(const std::string& texto_original);

}  // namespace kelo::core
