#pragma once
// Self-update: at start-up a background thread reads the update description from the
// product web site (KELO_UPDATE_URL); when it offers a newer version the user is asked,
// the new executable is downloaded into the private folder "kelo_updates" of the
// temporary folder, its SHA-256 digest is checked, and a small replacement script takes
// over: it waits for this process to end, copies the new executable over the old one and
// cleans up. The program ends three seconds after announcing the download.
//
// Each step has a file of its own: the check of the description and the versions
// (comprobacion.h), the user's consent (consentimiento.h), the download and its digest
// (descarga.h), the replacement script (reemplazo.h), the folder and log they share
// (carpeta.h). This file ties them into the flow and says each step to the user.
#include <filesystem>

#include "kelo/update/carpeta.h"
#include "kelo/update/comprobacion.h"
#include "kelo/update/consentimiento.h"
#include "kelo/update/descarga.h"
#include "kelo/update/reemplazo.h"

namespace kelo::update {

// Starts the whole flow on a background thread and returns as soon as that thread runs.
void iniciar_check_actualizaciones();

// The whole flow; ends the process when the replacement has been handed over.
void _check_update_flow();

// Hands over and requests the program's orderly stop (the process then ends with status
// 0); when the hand-over cannot start, shows why and the program runs on.
void _iniciar_instalador_actualizacion(const std::filesystem::path& descargado);

}  // namespace kelo::update
