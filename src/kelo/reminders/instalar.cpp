/*
 * Hands the core four request handlers, as lambdas that forward the text and, for reminders, the
 * chat id, plus a service whose start call fills the shared list and then launches the scheduler.
 */
#include "kelo/reminders/instalar.h"

#include <memory>
#include <mutex>

#include "kelo/core/capacidades/servicio_recordatorios.h"
#include "kelo/core/estado.h"
#include "kelo/core/habilidades.h"
#include "kelo/reminders/recordatorios.h"

namespace kelo::reminders {

namespace {

class RecordatoriosEnArchivo : public core::ServicioRecordatorios {
 public:
  void iniciar_recordatorios() override {
    {
      // Handlers and the scheduler pass change this same list under this lock.
      std::lock_guard<std::recursive_mutex> lk(core::recordatorios_lock);
      // Replaces the whole list; a missing or unreadable file leaves it empty.
      recordatorios = cargar_recordatorios();
    }
    // The loop makes its first pass before sleeping, so the list must be loaded by now; overdue
    // reminders then ring at startup.
    iniciar_hilo_recordatorios();
  }
};

}  // namespace

void instalar() {
  core::registrar_habilidad({.nombre = "fecha",
                             .manejar = [](const core::Solicitud& p) { return manejar_comando_fecha(p.texto); },
                             .tema = "La fecha",
                             .ejemplos = {"¿qué día es hoy?"}});
  core::registrar_habilidad(
      {.nombre = "admin_recordatorios",
       .manejar = [](const core::Solicitud& p) { return manejar_admin_recordatorios(p.texto, p.ctx.chat_id); },
       .tema = "Recordatorios",
       .ejemplos = {"¿qué recordatorios tengo?"}});
  // "vale" or "gracias" confirms only while a reminder awaits it; otherwise the handler returns no
  // value.
  core::registrar_habilidad({.nombre = "confirmacion_recordatorio", .manejar = [](const core::Solicitud& p) {
                               return manejar_confirmacion_recordatorio(p.texto, p.ctx.chat_id);
                             }});
  core::registrar_habilidad(
      {.nombre = "nuevo_recordatorio",
       .manejar = [](const core::Solicitud& p) { return manejar_comando_recordatorio(p.texto, p.ctx.chat_id); },
       .tema = "Recordatorios",
       .ejemplos = {"recuérdame mañana a las 9 llamar al dentista"}});
  core::instalar_servicio_recordatorios(std::make_shared<RecordatoriosEnArchivo>());
}

}  // namespace kelo::reminders
