#pragma once
// The vector store of document chunks: a FAISS flat L2 index over the chunk
// embeddings, with the chunk texts and metadata beside it, saved in a folder.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "openai/cliente.h"
#include "rag_utils/troceo.h"

namespace faiss {
struct IndexFlatL2;
}

namespace kelo::rag_utils {

// The embeddings operation with a fixed model, sending as many texts per request as
// the API accepts (at most 2048 inputs and a bounded total size per request).
class ClienteEmbeddings {
 public:
  // Throws std::runtime_error when there is no OpenAI client.
  explicit ClienteEmbeddings(std::shared_ptr<const openai::ClienteOpenAI> cliente,
                             std::string modelo = MODELO_EMBEDDINGS);
  // One vector per text, in order. `progreso(hechos, total)` is called after each request.
  std::vector<std::vector<float>> embed_documents(const std::vector<std::string>& textos,
                                                  const std::function<void(size_t, size_t)>& progreso = {}) const;
  std::vector<float> embed_query(const std::string& texto) const;
  // The same requests, each answer handed over as it comes: `lote(vectores, n, d)` gets n
  // vectors of d floats, one row after another, for the texts after those of the earlier
  // calls. `texto(i)` gives text i of `total`.
  void embed_por_lotes(size_t total, const std::function<const std::string&(size_t)>& texto,
                       const std::function<void(const float*, size_t, size_t)>& lote) const;

  static constexpr size_t MAX_TEXTOS_POR_PETICION = 2048;
  // A token is at least one byte, so this many bytes of UTF-8 stay under the API's
  // 300,000-token limit per request, with a margin.
  static constexpr size_t MAX_BYTES_POR_PETICION = 250000;

 private:
  std::shared_ptr<const openai::ClienteOpenAI> cliente_;
  std::string modelo_;
};

// One run of stored vectors with their chunks, never changed once a store holds it, so
// that the stores made one from another share it instead of copying it.
struct ParteIndice;

// A store is the runs it was made of, each with the sources whose chunks no longer count
// in it (a document that changed has its new chunks in a later run). A changed source
// thus replaces its chunks without the older runs being copied, neither in memory nor on
// disk.
class AlmacenVectorial {
 public:
  struct Resultado {
    std::string texto;
    Metadatos metadata;
    float distancia = 0;
  };

  ~AlmacenVectorial();

  // Embeds the chunks and makes a new store from them (at least one chunk).
  static std::shared_ptr<AlmacenVectorial> desde_trozos(const ClienteEmbeddings& emb, std::vector<Trozo> trozos,
                                                        const std::function<void(size_t, size_t)>& progreso = {});
  // Reads a store saved by guardar() or guardar_cambios(). Throws std::runtime_error when
  // the folder does not hold a readable, consistent store.
  static std::shared_ptr<AlmacenVectorial> cargar(const std::filesystem::path& carpeta, ClienteEmbeddings emb);
  // Makes a store from vectors computed elsewhere (same order as the chunks).
  static std::shared_ptr<AlmacenVectorial> desde_vectores(ClienteEmbeddings emb, const std::vector<Trozo>& trozos,
                                                          const std::vector<std::vector<float>>& vectores);

  // A new store with this one's chunks except those of `fuentes`; it shares the vectors
  // with this one (nothing is copied), and chunks added to it go into a run of its own.
  std::shared_ptr<AlmacenVectorial> sin_fuentes(const std::vector<std::string>& fuentes) const;

  // Embeds and appends chunks, each answer of the embeddings service going straight into
  // the index; on failure the store is left as it was. Only for a store that has not been
  // published yet. `progreso(hechos, total)` is called after each answer.
  void agregar_trozos(std::vector<Trozo> trozos, const std::function<void(size_t, size_t)>& progreso = {});
  void agregar_vectores(const std::vector<Trozo>& trozos, const std::vector<std::vector<float>>& vectores);
  // Writes the whole store into the folder (created when missing) as one index and its
  // chunk texts, each file replaced atomically, and removes the runs saved beside them.
  // Throws std::runtime_error.
  void guardar(const std::filesystem::path& carpeta);
  // Writes only the runs the folder lacks and the list of runs with what no longer counts
  // in each, for a store made from one loaded from or saved into that folder. Runs of
  // changes are merged once they are many. Throws std::runtime_error.
  void guardar_cambios(const std::filesystem::path& carpeta);

  // The k chunks nearest to the query text, nearest first (embeds the query).
  std::vector<Resultado> buscar_similares(const std::string& consulta, size_t k) const;
  std::vector<Resultado> buscar_por_vector(const std::vector<float>& v, size_t k) const;

  // Chunks that count, in the order they were added.
  size_t tamano() const { return vivos_; }
  size_t dimension() const;
  std::vector<Trozo> trozos() const;
  // Chunks kept in memory that no longer count (until the runs are merged or rebuilt).
  size_t trozos_quitados() const;
  size_t partes() const { return piezas_.size(); }
  // A store just loaded that dropped what no longer counted: guardar_cambios() writes the
  // folder without it.
  bool por_guardar() const { return por_guardar_; }

  static constexpr const char* ARCHIVO_INDICE = "index.faiss";
  static constexpr const char* ARCHIVO_TEXTOS = "index.json";
  // The list of runs, present once changes were saved beside the first index.
  static constexpr const char* ARCHIVO_PARTES = "partes.json";
  // More runs of changes than this are merged into one when saved.
  static constexpr size_t MAX_PARTES_CAMBIOS = 16;

 private:
  explicit AlmacenVectorial(ClienteEmbeddings emb);
  struct Pieza {
    std::shared_ptr<ParteIndice> parte;
    std::vector<std::string> quitadas;  // sources whose chunks no longer count here, sorted
    std::vector<uint8_t> vivo;          // per chunk of the run: 1 when it counts
    size_t vivos = 0;
  };
  // The run chunks are added to, made when this store has none of its own.
  ParteIndice& parte_abierta();
  void recontar();
  // Merges every run after the first into one run of only what counts.
  void fusionar_cambios();
  ClienteEmbeddings emb_;
  std::vector<Pieza> piezas_;
  ParteIndice* abierta_ = nullptr;
  size_t vivos_ = 0;
  bool por_guardar_ = false;
};

using AlmacenPtr = std::shared_ptr<const AlmacenVectorial>;

// The current document index, read once per question by its readers, who keep the
// store they read alive while they use it. Replaced whole.
AlmacenPtr vectorstore_global();
void publicar_vectorstore(AlmacenPtr nuevo);

}  // namespace kelo::rag_utils
