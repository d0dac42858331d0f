#include "kelo/core/fallo_turno.h"

#include "kelo/core/capacidades/placa.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/ganchos.h"
#include "openai/fallos.h"
#include "util/log.h"

namespace kelo::core {

void avisar_fallo_de_turno(const std::exception& e, const std::string& generica, const PuertoPlaca& ser) {
  openai::AvisoFallo aviso = openai::aviso_de_fallo(e, generica);
  actualizar_estado_kelo("error", aviso.detalle);
  actualizar_ventana_respuesta(aviso.frase);
  if (ser) placa()->enviar(ser, "STOP");
  // Speaking ends in "inactivo", also when the speech fails.
  try {
    voz()->hablar_aviso(aviso.frase, ser);
  } catch (const std::exception& e2) {
    util::log(std::string("❌ Error al generar/reproducir audio: ") + e2.what());
  }
}

}  // namespace kelo::core
