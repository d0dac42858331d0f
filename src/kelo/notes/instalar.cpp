/*
 * Hooks the note commands and the document-index maintenance into the core, which then reaches
 * them through two handler slots and one interface object.
 */
#include "kelo/notes/instalar.h"

#include <memory>

#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/capacidades/mantenimiento_indice.h"
#include "kelo/core/manejadores.h"
#include "kelo/notes/mantenimiento_indice.h"
#include "kelo/notes/notas.h"

namespace kelo::notes {

namespace {

class MantenimientoDocumentos : public core::MantenimientoIndice {
 public:
  // The namespace qualifier matters: the bare name would find this override and call itself
  // without end.
  void resetear_indice_documentos() override { notes::resetear_indice_documentos(); }
  void recargar_rag_en_memoria() override { notes::recargar_rag_en_memoria(); }
};

}  // namespace

void instalar() {
  auto& m = core::manejadores();
  m.manejar_comando_nota_simple = [](const std::string& t, const core::ContextoPeticion&) {
    return manejar_comando_nota_simple(t);
  };
  // The client is fetched on each call, so a command uses whichever one conversation::cliente()
  // returns at that moment.
  m.manejar_comando_nota_inteligente = [](const std::string& t, const core::ContextoPeticion&) {
    return manejar_comando_nota_inteligente(t, conversation::cliente());
  };
  core::instalar_mantenimiento_indice(std::make_shared<MantenimientoDocumentos>());
}

}  // namespace kelo::notes
