#pragma once
// The vector store of document chunks: a FAISS flat L2 index over the chunk
// embeddings, with the chunk texts and metadata beside it, saved in a folder.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelo/conversation/openai_cliente.h"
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
  explicit ClienteEmbeddings(std::shared_ptr<const conversation::ClienteOpenAI> cliente,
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
  std::shared_ptr<const conversation::ClienteOpenAI> cliente_;
  std::string modelo_;
};

class AlmacenVectorial {
 public:
  struct Resultado {
    std::string texto;
    Metadatos metadata;
    float distancia = 0;
  };

  ~AlmacenVectorial();

  // Embeds the chunks and makes a new store from them (at least one chunk).
  static std::shared_ptr<AlmacenVectorial> desde_trozos(const ClienteEmbeddings& emb, std::vector<Trozo> trozos);
  // Reads a store saved by guardar(). Throws std::runtime_error when the folder does not
  // hold a readable, consistent store.
  static std::shared_ptr<AlmacenVectorial> cargar(const std::filesystem::path& carpeta, ClienteEmbeddings emb);
  // Makes a store from vectors computed elsewhere (same order as the chunks).
  static std::shared_ptr<AlmacenVectorial> desde_vectores(ClienteEmbeddings emb, const std::vector<Trozo>& trozos,
                                                          const std::vector<std::vector<float>>& vectores);

  // Embeds and appends chunks, each answer of the embeddings service going straight into
  // the index; on failure the store is left as it was. Only for a store that has not been
  // published yet.
  void agregar_trozos(std::vector<Trozo> trozos);
  void agregar_vectores(const std::vector<Trozo>& trozos, const std::vector<std::vector<float>>& vectores);
  // Writes the index and the chunk texts into the folder (created when missing); each
  // file is replaced atomically. Throws std::runtime_error.
  void guardar(const std::filesystem::path& carpeta) const;

  // The k chunks nearest to the query text, nearest first (embeds the query).
  std::vector<Resultado> buscar_similares(const std::string& consulta, size_t k) const;
  std::vector<Resultado> buscar_por_vector(const std::vector<float>& v, size_t k) const;

  size_t tamano() const { return trozos_.size(); }
  size_t dimension() const;
  const std::vector<Trozo>& trozos() const { return trozos_; }

  static constexpr const char* ARCHIVO_INDICE = "index.faiss";
  static constexpr const char* ARCHIVO_TEXTOS = "index.json";

 private:
  explicit AlmacenVectorial(ClienteEmbeddings emb);
  ClienteEmbeddings emb_;
  // Notes the squared norms of the vectors added to the index since the last call.
  void anotar_normas();
  // Appends n vectors of d floats to the index (made with dimension d when absent).
  void agregar_al_indice(const float* vectores, size_t n, size_t d, size_t reservar);
  std::unique_ptr<faiss::IndexFlatL2> indice_;
  std::vector<float> normas_;  // |x|² of each stored vector, in index order
  std::vector<Trozo> trozos_;
};

using AlmacenPtr = std::shared_ptr<const AlmacenVectorial>;

// The current document index, read once per question by its readers, who keep the
// store they read alive while they use it. Replaced whole.
AlmacenPtr vectorstore_global();
void publicar_vectorstore(AlmacenPtr nuevo);

}  // namespace kelo::rag_utils
