/*
 * Wires the reminder code into the core: four request handlers go into the shared handler table,
 * and a service object is registered that loads the stored records and then starts the scheduler.
 */
#include "kelo/reminders/instalar.h"

#include <memory>
#include <mutex>

#include "kelo/core/capacidades/servicio_recordatorios.h"
#include "kelo/core/estado.h"
#include "kelo/core/manejadores.h"
#include "kelo/reminders/recordatorios.h"

namespace kelo::reminders {

namespace {

class RecordatoriosEnArchivo : public core::ServicioRecordatorios {
 public:
  // The list is filled before the thread starts, so the first pass already sees the stored
  // records. The lock is released before the launch, because that pass takes it too.
  void iniciar_recordatorios() override {
    {
      std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
      recordatorios = cargar_recordatorios();
    }
    iniciar_hilo_recordatorios();
  }
};

}  // namespace

void instalar() {
  auto& m = core::manejadores();
  m.manejar_comando_fecha = [](const std::string& texto, const core::ContextoPeticion&) {
    return manejar_comando_fecha(texto);
  };
  m.manejar_admin_recordatorios = [](const std::string& texto, const core::ContextoPeticion& ctx) {
    return manejar_admin_recordatorios(texto, ctx.chat_id);
  };
  m.manejar_confirmacion_recordatorio = [](const std::string& texto, const core::ContextoPeticion& ctx) {
    return manejar_confirmacion_recordatorio(texto, ctx.chat_id);
  };
  m.manejar_comando_recordatorio = [](const std::string& texto, const core::ContextoPeticion& ctx) {
    return manejar_comando_recordatorio(texto, ctx.chat_id);
  };
  core::instalar_servicio_recordatorios(std::make_shared<RecordatoriosEnArchivo>());
}

}  // namespace kelo::reminders
