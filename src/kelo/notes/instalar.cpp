#include "kelo/notes/instalar.h"

#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/registro.h"
#include "kelo/notes/mantenimiento_indice.h"
#include "kelo/notes/notas.h"

namespace kelo::notes {

void instalar() {
  auto& r = core::registro();
  r.manejar_comando_nota_simple = [](const std::string& t, const core::ContextoPeticion&) {
    return manejar_comando_nota_simple(t);
  };
  r.manejar_comando_nota_inteligente = [](const std::string& t, const core::ContextoPeticion&) {
    return manejar_comando_nota_inteligente(t, conversation::cliente());
  };
  r.resetear_indice_documentos = [] { resetear_indice_documentos(); };
  r.recargar_rag_en_memoria = [] { recargar_rag_en_memoria(); };
}

}  // namespace kelo::notes
