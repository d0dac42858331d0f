#pragma once
// The reminder store and its scheduler (filled by the reminders subsystem).
#include <memory>

namespace kelo::core {

// The base class is the absent service: no reminder is loaded and none fires.
class ServicioRecordatorios {
 public:
  virtual ~ServicioRecordatorios() = default;
  // Loads the reminders and starts the scheduler.
  virtual void iniciar_recordatorios() {}
};

std::shared_ptr<ServicioRecordatorios> servicio_recordatorios();
void instalar_servicio_recordatorios(std::shared_ptr<ServicioRecordatorios> s);

}  // namespace kelo::core
