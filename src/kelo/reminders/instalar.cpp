#include "kelo/reminders/instalar.h"

#include <mutex>

#include "kelo/core/estado.h"
#include "kelo/core/registro.h"
#include "kelo/reminders/recordatorios.h"

namespace kelo::reminders {

void instalar() {
  auto& r = core::registro();
  r.manejar_comando_fecha = [](const std::string& texto, const core::ContextoPeticion&) {
    return manejar_comando_fecha(texto);
  };
  r.manejar_admin_recordatorios = [](const std::string& texto, const core::ContextoPeticion& ctx) {
    return manejar_admin_recordatorios(texto, ctx.chat_id);
  };
  r.manejar_confirmacion_recordatorio = [](const std::string& texto, const core::ContextoPeticion& ctx) {
    return manejar_confirmacion_recordatorio(texto, ctx.chat_id);
  };
  r.manejar_comando_recordatorio = [](const std::string& texto, const core::ContextoPeticion& ctx) {
    return manejar_comando_recordatorio(texto, ctx.chat_id);
  };
  r.iniciar_recordatorios = [] {
    {
      std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
      recordatorios = cargar_recordatorios();
    }
    iniciar_hilo_recordatorios();
  };
}

}  // namespace kelo::reminders
