/*
 * Connects the document functions to the shared registry, one lambda per slot.
 */
#include "docs_impresion/instalar.h"

#include "docs_impresion/documentos_respuesta.h"
#include "kelo/core/registro.h"

namespace kelo::docs_impresion {

void instalar() {
  auto& r = core::registro();
  r.procesar_comandos_documento = [](const std::string& t) { return procesar_comandos_documento(t); };
  // The slot takes only the text, so files saved through it get the default prefix.
  r.guardar_respuesta_en_documento = [](const std::string& t) { return guardar_respuesta_en_documento(t); };
  r.imprimir_archivo = [](const std::string& ruta) { return imprimir_archivo(ruta); };
}

}  // namespace kelo::docs_impresion
