/*
 * Hooks document preparation and answering into the core registry as callbacks; installing them
 * prepares nothing until one is called.
 */
#include "rag_utils/instalar.h"

#include "kelo/core/estado.h"
#include "kelo/core/registro.h"
#include "rag_utils/indice.h"
#include "rag_utils/respuestas.h"

namespace kelo::rag_utils {

void instalar() {
  auto& r = core::registro();
  // If preparar_rag throws, nothing is published; a null store, meaning no documents, still is.
  r.preparar_rag = [] { publicar_vectorstore(preparar_rag()); };
  r.es_confirmacion_corta = [](const std::string& t) { return es_confirmacion_corta(t); };
  r.responder_desde_documentos = [](const std::string& pregunta, const std::string& consulta,
                                    const core::HistorialSimple& historial) {
    // Looked up on each call rather than captured, so questions after a reload get the newly
    // published store.
    return responder_desde_documentos(pregunta, consulta, historial, vectorstore_global(), core::llm_docs());
  };
}

}  // namespace kelo::rag_utils
