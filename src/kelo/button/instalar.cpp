#include "kelo/button/instalar.h"

#include "kelo/button/hablar.h"
#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/registro.h"

namespace kelo::button {

void instalar() {
  core::Registro& r = core::registro();
  r.hablar_con_boton = [](const std::string& texto, const serial_utils::SerialPtr& ser) {
    hablar_con_boton(texto, conversation::cliente(), ser);
  };
}

}  // namespace kelo::button
