#pragma once
namespace kelo::notes {
// Fills the registry slots manejar_comando_nota_simple, manejar_comando_nota_inteligente,
// resetear_indice_documentos and recargar_rag_en_memoria.
void instalar();
}  // namespace kelo::notes
