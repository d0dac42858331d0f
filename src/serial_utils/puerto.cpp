/*
 * Helpers over an open PuertoSerie: reading lets ErrorSerie through so that the caller learns of a
 * lost port, while the two writers log failures and do nothing on a null port.
 */
#include "serial_utils/puerto.h"

#include "util/log.h"
#include "util/texto.h"

namespace kelo::serial_utils {

std::string leer_linea(PuertoSerie& ser, double timeout_s) {
  return util::trim(util::utf8_valido(ser.leer_linea_cruda(timeout_s)));
}

void enviar_comando(const SerialPtr& ser, const std::string& cmd) {
  if (!ser) return;
  try {
    ser->escribir(cmd + "\n");
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ No se pudo enviar comando al Arduino/ESP32: ") + e.what());
  }
}

void limpiar_buffer_serial(const SerialPtr& ser) {
  if (!ser) return;
  try {
    // If this reset throws, the output reset is skipped.
    ser->reset_input_buffer();
    ser->reset_output_buffer();
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ No se pudo limpiar el buffer serial: ") + e.what());
  }
}

}  // namespace kelo::serial_utils
