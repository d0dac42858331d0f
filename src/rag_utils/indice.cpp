#include "rag_utils/indice.h"

#include <malloc.h>

#include <algorithm>
#include <filesystem>

#include "rag_utils/cache_textos.h"
#include "rag_utils/progreso.h"
#include "rag_utils/troceo.h"
#include "util/log.h"

namespace kelo::rag_utils {

namespace fs = std::filesystem;

std::recursive_mutex& mutex_indice() {
  static std::recursive_mutex m;
  return m;
}

namespace {

void borrar_indice_guardado() {
  if (fs::exists(RUTA_INDEX())) fs::remove_all(RUTA_INDEX());
}

// The heap keeps what was freed for later use: after an index build that is about as much
// as the index itself, held for good by an idle process. When it ends, the free pages go
// back to the system.
struct DevolverMemoria {
  ~DevolverMemoria() { ::malloc_trim(0); }
};

AlmacenPtr sin_indice(const RegistroDocs& registro) {
  borrar_indice_guardado();
  guardar_registro(registro);
  return nullptr;
}

}  // namespace

AlmacenPtr _construir_indice_desde_cero(const ClienteEmbeddings& emb, const std::vector<Documento>& docs,
                                        const RegistroDocs& registro) {
  if (docs.empty()) {
    util::log("⚠️ No hay documentos para indexar (índice quedará vacío).");
    return sin_indice(registro);
  }
  auto trozos = dividir_documentos(docs);
  if (trozos.empty()) {
    util::log("⚠️ No se pudieron generar trozos de los documentos.");
    return sin_indice(registro);
  }
  auto almacen = AlmacenVectorial::desde_trozos(emb, std::move(trozos));
  almacen->guardar(RUTA_INDEX());
  guardar_registro(registro);
  util::log("💾 Índice FAISS creado/reconstruido y guardado.");
  return almacen;
}

AlmacenPtr preparar_rag() {
  DevolverMemoria devolver;  // last to go, after every text and answer of the preparation
  std::lock_guard<std::recursive_mutex> lk(mutex_indice());
  PreparacionIndice preparacion;  // clears the progress shown beside the status at the end
  ClienteEmbeddings emb(conversation::cliente());

  // What is read for the index also serves the exact-code search, after a restart too.
  auto reconstruir = [&emb] {
    std::vector<EntradaCache> leidos;
    AlmacenPtr almacen;
    {
      auto [docs, registro] = cargar_todos_los_documentos_existentes(&leidos);
      almacen = _construir_indice_desde_cero(emb, docs, registro);
    }
    guardar_cache_del_indexado(leidos);
    return almacen;
  };

  auto archivos = obtener_archivos_validos();
  RegistroDocs viejo = leer_registro();
  std::vector<std::string> borrados;
  for (auto it = viejo.begin(); it != viejo.end(); ++it)
    if (std::find(archivos.begin(), archivos.end(), it.key()) == archivos.end()) borrados.push_back(it.key());

  if (!fs::exists(RUTA_INDEX())) {
    util::log("📄 Generando índice FAISS inicial (no existía índice)...");
    return reconstruir();
  }

  if (!borrados.empty()) {
    util::log("♻ Se detectaron documentos borrados respecto al registro:");
    for (const auto& b : borrados) util::log("   - " + b);
    util::log("   Reconstruyendo el índice completo sin esos archivos...");
    return reconstruir();
  }

  util::log("📁 Cargando índice FAISS existente (sin borrados detectados)...");
  std::shared_ptr<AlmacenVectorial> almacen;
  try {
    almacen = AlmacenVectorial::cargar(RUTA_INDEX(), emb);
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error al cargar índice FAISS existente: ") + e.what());
    util::log("   Intentando reconstruir desde cero con todos los documentos...");
    return reconstruir();
  }

  std::vector<EntradaCache> leidos;
  {
    auto [docs, registro] = cargar_documentos_modificados(&leidos);
    if (!docs.empty()) {
      util::log("➕ Agregando " + std::to_string(docs.size()) + " documentos nuevos/modificados...");
      almacen->agregar_trozos(dividir_documentos(docs));
      almacen->guardar(RUTA_INDEX());
      util::log("💾 Índice FAISS actualizado con cambios incrementales.");
    } else {
      util::log("✔️ No hay documentos nuevos ni modificados.");
    }
    guardar_registro(registro);
  }
  guardar_cache_del_indexado(leidos);
  return almacen;
}

}  // namespace kelo::rag_utils
