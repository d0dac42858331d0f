/*
 * Runs `lp` with a 30-second limit and, when it fails, words the reason by how far it got: not
 * started, no answer in time, or ended with an exit code.
 */
#include "platform/imprimir.h"

#include "util/proceso.h"
#include "util/texto.h"

namespace kelo::platform {

bool imprimir_archivo(const std::filesystem::path& archivo, std::string* error) {
  util::OpcionesProceso op;
  op.timeout_s = 30.0;
  auto r = util::ejecutar_proceso({"lp", archivo.string()}, op);
  if (r.exito()) return true;
  if (error) {
    if (!r.inicio) {
      *error = "lp: " + r.error;
    } else if (r.agotado) {
      *error = "lp: sin respuesta";
    } else {
      // The error stream is preferred; the normal output is used only when that is empty.
      std::string detalle = util::trim(r.errores.empty() ? r.salida : r.errores);
      *error = "lp: código de salida " + std::to_string(r.codigo) + (detalle.empty() ? "" : ": " + detalle);
    }
  }
  return false;
}

}  // namespace kelo::platform
