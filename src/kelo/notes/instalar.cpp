#include "kelo/notes/instalar.h"

#include <memory>

#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/capacidades/mantenimiento_indice.h"
#include "kelo/core/habilidades.h"
#include "kelo/notes/mantenimiento_indice.h"
#include "kelo/notes/notas.h"

namespace kelo::notes {

namespace {

class MantenimientoDocumentos : public core::MantenimientoIndice {
 public:
  void resetear_indice_documentos() override { notes::resetear_indice_documentos(); }
  void recargar_rag_en_memoria() override { notes::recargar_rag_en_memoria(); }
};

}  // namespace

void instalar() {
  core::registrar_habilidad({.nombre = "nota_simple",
                             .manejar = [](const core::Solicitud& p) { return manejar_comando_nota_simple(p.texto); },
                             .tema = "Notas",
                             .ejemplos = {"anota que el gas se paga el lunes"},
                             .etiqueta_voz = "nota simple"});
  core::registrar_habilidad(
      {.nombre = "nota_inteligente",
       .manejar =
           [](const core::Solicitud& p) { return manejar_comando_nota_inteligente(p.texto, conversation::cliente()); },
       .etiqueta_voz = "nota pro"});
  core::instalar_mantenimiento_indice(std::make_shared<MantenimientoDocumentos>());
}

}  // namespace kelo::notes
