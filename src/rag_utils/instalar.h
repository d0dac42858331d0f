#pragma once
namespace kelo::rag_utils {
// Fills the registry slots of the knowledge base: preparar_rag (prepares the index and
// publishes it), responder_desde_documentos and es_confirmacion_corta.
void instalar();
}  // namespace kelo::rag_utils
