/*
 * Deletes, reloads and rebuilds the document index together with its record of documents. A reload
 * is left to the background preparation if one is running; otherwise it is done on the calling
 * thread. A reset only deletes from disk and leaves the published store as it was, whereas a
 * rebuild also withdraws that store, clears the chat histories and then publishes a new one.
 * Errors thrown while preparing end up in the log, not with the caller.
 */
#include "kelo/notes/mantenimiento_indice.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "kelo/core/estado.h"
#include "rag_utils/almacen.h"
#include "rag_utils/documentos.h"
#include "rag_utils/indice.h"
#include "util/log.h"

namespace kelo::notes {

namespace fs = std::filesystem;

const char* const AVISO_ENCARGO =
    "ℹ️ Los documentos se siguen leyendo: el índice recogerá el cambio en cuanto termine.";

// Both histories are emptied under one hold of the lock, so another holder cannot find one cleared
// and the other still full.
void limpiar_historiales() {
  std::lock_guard<std::recursive_mutex> lk(core::historial_lock);
  core::historial_chat.clear();
  core::historial_simple.clear();
}

// When the work is handed over, neither `antes` nor `hecho` is logged, only the notice. If
// preparar_rag throws, publishing is never reached, so the store published before stays in use.
void recargar_rag_en_memoria(const std::string& antes, const std::string& hecho, const std::string& fallo) {
  // The preparation running beside the assistant takes the change in when it ends.
  if (rag_utils::encargar_si_de_fondo()) {
    util::log(AVISO_ENCARGO);
    return;
  }
  try {
    if (!antes.empty()) util::log(antes);
    rag_utils::publicar_vectorstore(rag_utils::preparar_rag());
    util::log(hecho);
  } catch (const std::exception& e) {
    util::log(fallo + e.what());
  }
}

void recargar_rag_en_memoria() {
  recargar_rag_en_memoria("", "📚 RAG recargado .", "⚠️ No se pudo recargar el RAG: ");
}

void resetear_indice_documentos() {
  // Held until the end, so that others taking this lock do not find the folder gone and its record
  // still there.
  std::lock_guard<std::recursive_mutex> lk(rag_utils::mutex_indice());
  fs::path indice = rag_utils::RUTA_INDEX();
  std::error_code ec;
  if (fs::exists(indice, ec)) {
    fs::remove_all(indice, ec);
    // A failed deletion is logged and the function goes on: the record is still tried.
    if (ec)
      util::log("⚠️ No se pudo borrar la carpeta de índice FAISS: " + ec.message());
    else
      util::log("🗂️ Índice FAISS eliminado: " + indice.string());
  } else {
    util::log("ℹ️ No existe carpeta de índice FAISS en: " + indice.string());
  }
  fs::path registro = rag_utils::RUTA_REGISTRO();
  if (fs::exists(registro, ec)) {
    fs::remove(registro, ec);
    if (ec)
      util::log("⚠️ No se pudo borrar el registro de documentos: " + ec.message());
    else
      util::log("📄 Registro de documentos eliminado: " + registro.string());
  } else {
    util::log("ℹ️ No existe registro de documentos en: " + registro.string());
  }
}

namespace {

// Deletes what can be deleted and goes on past the rest.
void borrar_arbol_tolerante(const fs::path& p) {
  std::error_code ec;
  // The children are listed before anything is deleted, because a directory iterator gives no
  // guarantee about entries removed while it advances.
  std::vector<fs::path> hijos;
  for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    hijos.push_back(it->path());
  for (const auto& h : hijos) {
    std::error_code e2;
    // symlink_status does not follow links, so a link to a directory found inside is removed as a
    // link and its target's contents are left alone.
    if (fs::is_directory(fs::symlink_status(h, e2)))
      borrar_arbol_tolerante(h);
    else
      fs::remove(h, e2);
  }
  // This fails when some child could not be deleted, and the folder then stays; the error is
  // deliberately not passed on.
  fs::remove(p, ec);
}

}  // namespace

void rebuild_faiss_desde_cero() {
  try {
    {
      std::lock_guard<std::recursive_mutex> lk(rag_utils::mutex_indice());
      fs::path indice = rag_utils::RUTA_INDEX();
      // This exists() throws on error, unlike the calls with an error code: the outer catch logs
      // it and the rebuild ends there.
      if (fs::exists(indice)) {
        borrar_arbol_tolerante(indice);
        util::log("🧹 FAISS eliminado (carpeta): " + indice.string());
      } else {
        util::log("ℹ️ FAISS no existe (ok): " + indice.string());
      }
      fs::path registro = rag_utils::RUTA_REGISTRO();
      if (fs::exists(registro)) {
        std::error_code ec;
        fs::remove(registro, ec);
        if (ec)
          util::log("⚠️ No se pudo borrar registro: " + ec.message());
        else
          util::log("🧾 Registro eliminado: " + registro.string());
      }
      // From here until the new store is published, questions find no store instead of one whose
      // files have been deleted.
      rag_utils::publicar_vectorstore(nullptr);
    }
    // The histories are cleared without holding the index lock: a thread that holds
    // historial_lock may be waiting for the index.
    try {
      // A failure here is swallowed so that it cannot prevent the index from being prepared again.
      limpiar_historiales();
      util::log("🧼 Historial limpiado.");
    } catch (...) {
    }
    // If this throws, the null store published above remains.
    rag_utils::publicar_vectorstore(rag_utils::preparar_rag());
    util::log("✅ FAISS regenerado desde cero (como al iniciar).");
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error en rebuild_faiss_desde_cero(): ") + e.what());
  }
}

}  // namespace kelo::notes
