/*
 * Connects the core's document-index interface to the free functions of rag_utils. The installed
 * object holds no state: preparing publishes a vector store, and answering reads back whichever
 * store is published at that moment.
 */
#include "app/instalar/rag_utils.h"

#include <memory>

#include "kelo/core/capacidades/indice_documentos.h"
#include "kelo/core/estado.h"
#include "rag_utils/almacen.h"
#include "rag_utils/indice.h"
#include "rag_utils/respuestas.h"

namespace kelo::rag_utils {

namespace {

class IndiceFaiss : public core::IndiceDocumentos {
 public:
  void preparar_rag() override { publicar_vectorstore(rag_utils::preparar_rag()); }
  // The rag_utils:: qualifier matters: inside the class the bare name finds this method, which
  // would call itself without end.
  bool es_confirmacion_corta(const std::string& texto) override { return rag_utils::es_confirmacion_corta(texto); }
  std::optional<std::string> responder_desde_documentos(const std::string& pregunta, const std::string& consulta,
                                                        const core::HistorialSimple& historial) override {
    // The store is fetched on each question instead of being kept here.
    return rag_utils::responder_desde_documentos(pregunta, consulta, historial, vectorstore_global(), core::llm_docs());
  }
  std::vector<std::string> fuentes_usadas() override { return rag_utils::fuentes_ultima_respuesta(); }
};

}  // namespace

void instalar() { core::instalar_indice_documentos(std::make_shared<IndiceFaiss>()); }

}  // namespace kelo::rag_utils
