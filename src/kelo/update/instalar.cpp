/*
 * Hands the core an object whose virtual call forwards to this namespace's free function, so the
 * core starts the check through its own interface.
 */
#include "kelo/update/instalar.h"

#include <memory>

#include "kelo/core/capacidades/actualizacion.h"
#include "kelo/update/actualizacion.h"

namespace kelo::update {

namespace {

class ActualizacionDesdeLaWeb : public core::Actualizacion {
 public:
  void iniciar_check_actualizaciones() override { update::iniciar_check_actualizaciones(); }
};

}  // namespace

void instalar() { core::instalar_actualizacion(std::make_shared<ActualizacionDesdeLaWeb>()); }

}  // namespace kelo::update
