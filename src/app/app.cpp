#include "app/app.h"

#include "kelo/core/arranque.h"
#include "kelo/devices/mqtt_puente.h"

// Subsystems: one include and one install call each (each registers its skills and
// installs its capabilities into the core; a new skill is a folder and a line here).
// -- includes begin
#include "app/instalar/audio_y_volumen.h"
#include "app/instalar/docs_impresion.h"
#include "app/instalar/musica_kelo.h"
#include "kelo/button/instalar.h"
#include "kelo/button/instalar_placa.h"
#include "kelo/conversation/instalar.h"
#include "kelo/devices/comandos_wifi.h"
#include "kelo/notes/instalar.h"
#include "kelo/reminders/instalar.h"
#include "kelo/respuesta/servicio.h"
#include "kelo/telegram/instalar.h"
#include "kelo/temporizadores/instalar.h"
#include "kelo/update/instalar.h"
#include "kelo/window/instalar.h"
// -- includes end

namespace kelo::app {

int ejecutar() {
  devices::instalar_mqtt();
  // -- install calls begin
  conversation::instalar();
  respuesta::instalar();
  update::instalar();
  reminders::instalar();
  temporizadores::instalar();
  telegram::instalar();
  window::instalar();
  notes::instalar();
  docs_impresion::instalar();
  audio_y_volumen::instalar();
  button::instalar();
  button::instalar_placa();
  musica_kelo::instalar();
  devices::instalar_comandos_wifi();
  // -- install calls end
  return core::main_kelo();
}

}  // namespace kelo::app
