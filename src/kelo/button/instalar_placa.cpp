/*
 * Gives the core its button board through an adapter over the serial functions and the button
 * waits. The adapter keeps no state: the open port travels in the SerialPtr that the caller passes
 * to each call. Failures are reshaped on the way, as a serial error in the button wait becomes a
 * core error, while those of closing a port or of the recording monitor stop here.
 */
#include "kelo/button/instalar_placa.h"

#include <memory>

#include "kelo/button/boton.h"
#include "kelo/core/capacidades/placa.h"
#include "serial_utils/puerto.h"
#include "serial_utils/puertos.h"
#include "util/log.h"

namespace kelo::button {

namespace {

class PlacaSerie : public core::Placa {
 public:
  std::optional<std::string> detectar_puerto(const std::optional<std::string>& preferido) override {
    return serial_utils::detectar_puerto_arduino_esp32(preferido);
  }
  serial_utils::SerialPtr conectar_arduino(const std::string& puerto) override {
    return serial_utils::conectar_arduino(puerto);
  }
  std::optional<std::string> esperar_boton_arduino(const serial_utils::SerialPtr& ser, double timeout_s,
                                                   bool mostrar_prompt) override {
    try {
      return button::esperar_boton_arduino(ser, timeout_s, mostrar_prompt);
    } catch (const serial_utils::ErrorSerie& e) {
      // The main loop catches core::ErrorPlaca to close the port and connect again, so the serial
      // layer's error is translated, with its message kept.
      throw core::ErrorPlaca(e.what());
    }
  }
  bool esperar_entrada(const serial_utils::SerialPtr& ser, double timeout_s, int despertar) override {
    // A null port gives false at once, without waiting. The main loop passes its wake-up's
    // descriptor as despertar.
    return ser && ser->esperar_entrada(timeout_s, despertar);
  }
  void enviar(const serial_utils::SerialPtr& ser, const std::string& comando) override {
    serial_utils::enviar_comando(ser, comando);
  }
  void limpiar(const serial_utils::SerialPtr& ser) override { serial_utils::limpiar_buffer_serial(ser); }
  void cerrar(const serial_utils::SerialPtr& ser) override {
    if (!ser) return;
    // The main loop closes a port whose connection was just lost; a throw here would keep it from
    // reconnecting.
    try {
      ser->cerrar();
    } catch (...) {
    }
  }
  void monitorear_boton_mientras_graba(serial_utils::SerialPtr ser, std::shared_ptr<util::Evento> parar,
                                       double timeout_s) override {
    // Runs as the body of a thread: anything that escapes would end the program.
    try {
      button::monitorear_boton_mientras_graba(std::move(ser), std::move(parar), timeout_s);
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error en el monitor de botón: ") + e.what());
    } catch (...) {
      util::log("⚠️ Error en el monitor de botón.");
    }
  }
};

}  // namespace

void instalar_placa() { core::instalar_placa(std::make_shared<PlacaSerie>()); }

}  // namespace kelo::button
