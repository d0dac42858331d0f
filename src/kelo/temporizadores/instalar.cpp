/*
 * Plugs timers and alarms into the core as two skills and one service, thin adapters that hold no
 * state of their own. Requests reach the handlers through the skills, as a text and a chat id;
 * start-up and a press come in through the Alarmas service.
 */
#include "kelo/temporizadores/instalar.h"

#include <memory>

#include "kelo/core/capacidades/alarmas.h"
#include "kelo/core/habilidades.h"
#include "kelo/temporizadores/temporizadores.h"

namespace kelo::temporizadores {

namespace {

class AlarmasEnArchivo : public core::Alarmas {
 public:
  void iniciar_alarmas() override { iniciar_temporizadores(); }
  // Carries no chat id, so a press stops what rings whichever chat set it.
  bool detener_alarmas_sonando() override { return detener_sonando(); }
};

}  // namespace

void instalar() {
  core::registrar_habilidad(
      {.nombre = "temporizadores",
       .manejar = [](const core::Solicitud& p) { return manejar_temporizadores(p.texto, p.ctx.chat_id); },
       .tema = "Temporizadores y alarmas",
       .ejemplos = {"pon un temporizador de 10 minutos para la pasta", "¿cuánto le queda al temporizador?",
                    "pon una alarma a las 6:30", "despiértame mañana a las 7", "¿qué alarmas tengo?"},
       .antes_de = "musica"});
  // While one rings, "para", "vale" or "gracias" is for it, before a reminder's
  // confirmation takes the word.
  core::registrar_habilidad(
      {.nombre = "parar_temporizador",
       .manejar = [](const core::Solicitud& p) { return manejar_parada_temporizador(p.texto, p.ctx.chat_id); },
       .antes_de = "confirmacion_recordatorio"});
  // The service shares its records with both skills, through the same store.
  core::instalar_alarmas(std::make_shared<AlarmasEnArchivo>());
}

}  // namespace kelo::temporizadores
