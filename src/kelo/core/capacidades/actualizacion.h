#pragma once
// The self-update check (filled by the update subsystem).
#include <memory>

namespace kelo::core {

// The base class is the absent update: nothing is checked.
class Actualizacion {
 public:
  virtual ~Actualizacion() = default;
  // Starts the check in the background.
  virtual void iniciar_check_actualizaciones() {}
};

std::shared_ptr<Actualizacion> actualizacion();
void instalar_actualizacion(std::shared_ptr<Actualizacion> a);

}  // namespace kelo::core
