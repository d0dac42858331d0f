#pragma once
// Preparing the stored document index: load it, add new or changed documents, or
// build it again from scratch.
#include <functional>
#include <mutex>
#include <vector>

#include "rag_utils/almacen.h"
#include "rag_utils/documentos.h"

namespace kelo::rag_utils {

// Serialises every operation that writes the index folder or the registry (preparation,
// reset, rebuild) across threads. Recursive, so that a rebuild can hold it around its
// deletion and the preparation that follows. Never take historial_lock while holding it.
std::recursive_mutex& mutex_indice();

// Builds a new store from the records, saves it into faiss_index and then saves the
// registry; with no records or no chunks deletes faiss_index, saves the registry and
// gives absent. Embedding and saving failures reach the caller.
AlmacenPtr _construir_indice_desde_cero(const ClienteEmbeddings& emb, const std::vector<Documento>& docs,
                                        const RegistroDocs& registro);

// The current document store (a new object each time), or absent when there are no
// documents. A new or changed document replaces its chunks; only what changed is embedded
// and written. Builds on the store last prepared in this process while the folder still
// holds what it saved. Embedding and saving failures reach the caller.
AlmacenPtr preparar_rag();

// The preparation beside the assistant (the start-up one): prepares and publishes the
// index through `publicar`, and again while a refresh was asked for meanwhile, until
// `parar` says so. A failure is printed and leaves the current store. Runs on the caller's
// thread, which the caller owns.
void preparar_de_fondo(const std::function<void(AlmacenPtr)>& publicar, const std::function<bool()>& parar);
// True while a preparation runs beside the assistant: it then prepares once more when it
// ends, and the caller need not wait for it. False otherwise (nothing is asked).
bool encargar_si_de_fondo();

}  // namespace kelo::rag_utils
