#include "kelo/update/instalar.h"

#include "kelo/core/registro.h"
#include "kelo/update/actualizacion.h"

namespace kelo::update {

void instalar() { core::registro().iniciar_check_actualizaciones = iniciar_check_actualizaciones; }

}  // namespace kelo::update
