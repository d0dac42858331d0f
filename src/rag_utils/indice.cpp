#include "rag_utils/indice.h"

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <optional>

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

void entregar(const AlmacenPtr& a);

// The store last loaded or saved by a preparation of this process, while the folder holds
// just what it saved: the next preparation builds on it instead of reading the folder.
struct EnMemoria {
  std::weak_ptr<const AlmacenVectorial> almacen;
  fs::path carpeta;
  std::optional<Huella> indice, partes;
};
EnMemoria g_en_memoria;  // under mutex_indice()

void recordar(const std::shared_ptr<const AlmacenVectorial>& a) {
  g_en_memoria.almacen = a;
  g_en_memoria.carpeta = RUTA_INDEX();
  g_en_memoria.indice = huella_archivo(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_INDICE);
  g_en_memoria.partes = huella_archivo(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_PARTES);
}

std::shared_ptr<const AlmacenVectorial> en_memoria() {
  auto a = g_en_memoria.almacen.lock();
  if (!a || g_en_memoria.carpeta != RUTA_INDEX()) return nullptr;
  if (!g_en_memoria.indice || huella_archivo(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_INDICE) != g_en_memoria.indice ||
      huella_archivo(RUTA_INDEX() / AlmacenVectorial::ARCHIVO_PARTES) != g_en_memoria.partes)
    return nullptr;
  return a;
}

// The preparation beside the assistant publishes a store as soon as it is saved, before
// its closing line, so that whoever reads that line finds it in use.
thread_local const std::function<void(AlmacenPtr)>* t_entregar = nullptr;

void entregar(const AlmacenPtr& a) {
  borrar_detalle_indexado();
  if (t_entregar) (*t_entregar)(a);
}

// While a build from scratch embeds: the chunks done beside the status word, and the
// documents whose chunks are all in, for a question asked meanwhile.
std::function<void(size_t, size_t)> seguir_embeddings(const std::vector<Trozo>& trozos, size_t documentos,
                                                      std::shared_ptr<DetalleIndexado>& detalle) {
  // The last chunk of each document, in order (chunks come document after document).
  auto ultimos = std::make_shared<std::vector<size_t>>();
  for (size_t i = 0; i < trozos.size(); ++i)
    if (i + 1 == trozos.size() || trozos[i + 1].metadata.ruta != trozos[i].metadata.ruta) ultimos->push_back(i);
  const size_t sin_trozos = documentos > ultimos->size() ? documentos - ultimos->size() : 0;
  detalle = std::make_shared<DetalleIndexado>(trozos.size(), " trozos");
  fijar_avance_de_fondo(sin_trozos, documentos);
  return [ultimos, sin_trozos, documentos, d = detalle](size_t hechos, size_t) {
    d->avanzar(hechos);
    size_t completos =
        static_cast<size_t>(std::lower_bound(ultimos->begin(), ultimos->end(), hechos) - ultimos->begin());
    fijar_avance_de_fondo(std::min(documentos, sin_trozos + completos), documentos);
  };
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
  std::shared_ptr<DetalleIndexado> detalle;
  auto progreso = seguir_embeddings(trozos, docs.size(), detalle);
  auto almacen = AlmacenVectorial::desde_trozos(emb, std::move(trozos), progreso);
  almacen->guardar(RUTA_INDEX());
  recordar(almacen);
  guardar_registro(registro);
  entregar(almacen);
  util::log("💾 Índice FAISS creado/reconstruido y guardado.");
  return almacen;
}

AlmacenPtr preparar_rag() {
  DevolverMemoria devolver;  // last to go, after every text and answer of the preparation
  std::lock_guard<std::recursive_mutex> lk(mutex_indice());
  PreparacionIndice preparacion;  // clears the progress shown beside the status at the end
  ClienteEmbeddings emb(openai::cliente());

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
  fijar_avance_de_fondo(0, archivos.size());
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
  if (auto previo = en_memoria()) {
    almacen = previo->sin_fuentes({});
  } else {
    try {
      almacen = AlmacenVectorial::cargar(RUTA_INDEX(), emb);
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error al cargar índice FAISS existente: ") + e.what());
      util::log("   Intentando reconstruir desde cero con todos los documentos...");
      return reconstruir();
    }
    if (almacen->por_guardar()) almacen->guardar_cambios(RUTA_INDEX());
    recordar(almacen);
  }

  std::vector<EntradaCache> leidos;
  {
    auto [docs, registro] = cargar_documentos_modificados(&leidos);
    // Every file whose time changed replaces what it had in the index, even one that now
    // gives no text.
    std::vector<std::string> cambiados;
    for (auto it = registro.begin(); it != registro.end(); ++it)
      if (!viejo.contains(it.key()) || viejo[it.key()] != it.value()) cambiados.push_back(it.key());
    if (!docs.empty()) util::log("➕ Agregando " + std::to_string(docs.size()) + " documentos nuevos/modificados...");
    if (!cambiados.empty()) {
      almacen = almacen->sin_fuentes(cambiados);
      almacen->agregar_trozos(dividir_documentos(docs));
      if (almacen->tamano() == 0) {
        util::log("⚠️ No se pudieron generar trozos de los documentos.");
        sin_indice(registro);
        return nullptr;
      }
      almacen->guardar_cambios(RUTA_INDEX());
      recordar(almacen);
      guardar_registro(registro);
      entregar(almacen);
      util::log("💾 Índice FAISS actualizado con cambios incrementales.");
    } else {
      guardar_registro(registro);
      entregar(almacen);
      util::log("✔️ No hay documentos nuevos ni modificados.");
    }
  }
  guardar_cache_del_indexado(leidos);
  return almacen;
}

namespace {
std::mutex g_fondo_m;
bool g_de_fondo = false;     // a preparation runs beside the assistant
bool g_otra_vuelta = false;  // and was asked to prepare once more
}  // namespace

bool encargar_si_de_fondo() {
  std::lock_guard<std::mutex> lk(g_fondo_m);
  if (!g_de_fondo) return false;
  g_otra_vuelta = true;
  return true;
}

void preparar_de_fondo(const std::function<void(AlmacenPtr)>& publicar, const std::function<bool()>& parar) {
  {
    std::lock_guard<std::mutex> lk(g_fondo_m);
    g_de_fondo = true;
    g_otra_vuelta = false;
  }
  empezar_avance_de_fondo(0);
  // Once the store is in use, a refresh no longer waits for long: it is done on its
  // caller's thread again.
  const std::function<void(AlmacenPtr)> entrega = [&publicar](AlmacenPtr a) {
    publicar(std::move(a));
    terminar_avance_de_fondo();
    std::lock_guard<std::mutex> lk(g_fondo_m);
    g_de_fondo = false;
  };
  t_entregar = &entrega;
  bool primera = true;
  while (!parar()) {
    try {
      publicar(preparar_rag());
      if (!primera) util::log("📚 RAG recargado .");
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ No se pudo preparar el índice de documentos: ") + e.what());
    }
    // Documents questions no longer wait once the first preparation has ended.
    if (primera) terminar_avance_de_fondo();
    primera = false;
    std::lock_guard<std::mutex> lk(g_fondo_m);
    if (!g_otra_vuelta) {
      g_de_fondo = false;
      t_entregar = nullptr;
      return;
    }
    g_otra_vuelta = false;
    g_de_fondo = true;
  }
  t_entregar = nullptr;
  terminar_avance_de_fondo();
  std::lock_guard<std::mutex> lk(g_fondo_m);
  g_de_fondo = false;
}

}  // namespace kelo::rag_utils
