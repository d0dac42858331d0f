#include "kelo/button/instalar_placa.h"

#include "kelo/button/boton.h"
#include "kelo/core/registro.h"
#include "serial_utils/puertos.h"
#include "util/log.h"

namespace kelo::button {

void instalar_placa() {
  core::Registro& r = core::registro();
  r.detectar_puerto = [](const std::optional<std::string>& preferido) {
    return serial_utils::detectar_puerto_arduino_esp32(preferido);
  };
  r.conectar_arduino = [](const std::string& puerto) { return serial_utils::conectar_arduino(puerto); };
  r.esperar_boton_arduino = [](const serial_utils::SerialPtr& ser, double timeout_s, bool mostrar_prompt) {
    return esperar_boton_arduino(ser, timeout_s, mostrar_prompt);
  };
  r.monitorear_boton_mientras_graba = [](serial_utils::SerialPtr ser, std::shared_ptr<util::Evento> parar,
                                         double timeout_s) {
    // Runs as the body of a thread: anything that escapes would end the program.
    try {
      monitorear_boton_mientras_graba(std::move(ser), std::move(parar), timeout_s);
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error en el monitor de botón: ") + e.what());
    } catch (...) {
      util::log("⚠️ Error en el monitor de botón.");
    }
  };
}

}  // namespace kelo::button
