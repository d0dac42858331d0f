#pragma once
// Refreshing, resetting and rebuilding the document index, and publishing the result
// as the current store. All three are serialised with every other index preparation.
#include <string>

namespace kelo::notes {

// Prepares the index (incremental when possible) and publishes it; a failure keeps the
// current store. While a preparation runs beside the assistant, asks it for one more
// round instead of waiting for it.
void recargar_rag_en_memoria();
// The same with the caller's console lines: `antes` (when not empty) before the
// preparation, `hecho` after it, `fallo` before a failure's reason.
void recargar_rag_en_memoria(const std::string& antes, const std::string& hecho, const std::string& fallo);
// Deletes the stored index and the registry, so that the next preparation builds from
// scratch.
void resetear_indice_documentos();
// Deletes both, clears the conversation histories and prepares the index again,
// publishing it (absent meanwhile).
void rebuild_faiss_desde_cero();

// The console line when a refresh is left to the preparation running beside the assistant.
extern const char* const AVISO_ENCARGO;

// Clears historial_chat and historial_simple under historial_lock (recursive, so a
// thread that already holds it may call this).
void limpiar_historiales();

}  // namespace kelo::notes
