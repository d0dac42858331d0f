/*
 * Turns text chunks into vectors with an embeddings client, keeps them in a flat FAISS L2 index
 * and finds the chunks nearest to a query. Position links the parts: entry i of indice_, normas_
 * and trozos_ belongs to the same chunk. Chunks pass through embed_por_lotes into
 * agregar_al_indice batch by batch, while a query passes through embed_query into
 * buscar_por_vector. guardar and cargar move the index and the texts to and from two files in one
 * folder. The methods take no lock, so a store must not be changed while another thread uses it.
 */
#include "rag_utils/almacen.h"

#include <cblas.h>
#include <faiss/IndexFlat.h>
#include <faiss/index_io.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "rag_utils/progreso.h"
#include "util/json_archivo.h"
#include "util/texto.h"

namespace kelo::rag_utils {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------
// Embeddings

ClienteEmbeddings::ClienteEmbeddings(std::shared_ptr<const conversation::ClienteOpenAI> cliente, std::string modelo)
    : cliente_(std::move(cliente)), modelo_(std::move(modelo)) {
  // The other methods use cliente_ without checking it, so a missing client is refused here.
  if (!cliente_) throw std::runtime_error("no hay cliente de OpenAI para los embeddings (falta la API key)");
}

// Sends the texts in order, one request per batch, and hands each answer to lote as n rows of d
// floats in one block. The block lives only until lote returns, so lote must copy what it keeps.
void ClienteEmbeddings::embed_por_lotes(size_t total, const std::function<const std::string&(size_t)>& texto,
                                        const std::function<void(const float*, size_t, size_t)>& lote) const {
  size_t i = 0;
  std::vector<std::string> textos;
  while (i < total) {
    textos.clear();
    size_t bytes = 0;
    // A batch closes before the text that would pass either limit. With a byte limit of 100, texts
    // of 60, 50 and 10 bytes go out as 60 alone and then 50 with 10. An empty batch takes its
    // first text whatever its size; otherwise an oversized text would never be sent and the outer
    // loop would not end.
    while (i < total && textos.size() < MAX_TEXTOS_POR_PETICION &&
           (textos.empty() || bytes + texto(i).size() <= MAX_BYTES_POR_PETICION)) {
      bytes += texto(i).size();
      textos.push_back(texto(i++));
    }
    auto r = cliente_->embeddings_planos(textos, modelo_);
    // lote walks the block by row, so a count that does not match the texts would make it read
    // past the end or pair vectors with the wrong texts.
    if (r.dimension == 0 || r.datos.size() != textos.size() * r.dimension)
      throw std::runtime_error("la respuesta de embeddings no trae un vector por texto");
    lote(r.datos.data(), textos.size(), r.dimension);
  }
}

std::vector<std::vector<float>> ClienteEmbeddings::embed_documents(
    const std::vector<std::string>& textos, const std::function<void(size_t, size_t)>& progreso) const {
  std::vector<std::vector<float>> out;
  out.reserve(textos.size());
  embed_por_lotes(
      textos.size(), [&](size_t i) -> const std::string& { return textos[i]; },
      [&](const float* v, size_t n, size_t d) {
        // Row k covers the floats from k * d up to (k + 1) * d: with d = 3, row 1 is floats 3 to
        // 5.
        for (size_t k = 0; k < n; ++k) out.emplace_back(v + k * d, v + (k + 1) * d);
        if (progreso) progreso(out.size(), textos.size());
      });
  return out;
}

std::vector<float> ClienteEmbeddings::embed_query(const std::string& texto) const {
  auto vs = cliente_->embeddings({texto}, modelo_);
  if (vs.size() != 1) throw std::runtime_error("la respuesta de embeddings no trae el vector de la consulta");
  return std::move(vs[0]);
}

// ---------------------------------------------------------------------------------
// Store

AlmacenVectorial::AlmacenVectorial(ClienteEmbeddings emb) : emb_(std::move(emb)) {}
AlmacenVectorial::~AlmacenVectorial() = default;

// Zero means that no index exists yet; the first vectors added fix the dimension.
size_t AlmacenVectorial::dimension() const { return indice_ ? static_cast<size_t>(indice_->d) : 0; }

// Adds n vectors and their norms but not their chunks: the caller must append those to trozos_ in
// the same order. reservar counts the vectors still to come, these n included.
void AlmacenVectorial::agregar_al_indice(const float* vectores, size_t n, size_t d, size_t reservar) {
  if (d == 0) throw std::runtime_error("vector de embeddings vacío");
  if (!indice_) indice_ = std::make_unique<faiss::IndexFlatL2>(static_cast<faiss::Index::idx_t>(d));
  if (static_cast<size_t>(indice_->d) != d)
    throw std::runtime_error("los vectores nuevos (" + std::to_string(d) + ") no tienen la dimensión del índice (" +
                             std::to_string(indice_->d) + ")");
  // Room for every vector still to come, taken once: growing step by step would hold the
  // old and the new copy at once and keep up to twice the room for good.
  const size_t bytes = (static_cast<size_t>(indice_->ntotal) + reservar) * indice_->code_size;
  // The capacity is counted in bytes: with d = 4 a vector takes 16, so 3 stored and 2 to come need
  // 80.
  if (indice_->codes.capacity() < bytes) indice_->codes.reserve(bytes);
  normas_.reserve(static_cast<size_t>(indice_->ntotal) + reservar);
  indice_->add(static_cast<faiss::Index::idx_t>(n), vectores);
  anotar_normas();
}

// Counts and lengths are checked before the first addition, so vectors of mixed sizes cannot leave
// the index half extended.
void AlmacenVectorial::agregar_vectores(const std::vector<Trozo>& trozos,
                                        const std::vector<std::vector<float>>& vectores) {
  if (trozos.size() != vectores.size()) throw std::runtime_error("hay distinto número de trozos y de vectores");
  if (trozos.empty()) return;
  size_t d = vectores[0].size();
  if (d == 0) throw std::runtime_error("vector de embeddings vacío");
  for (const auto& v : vectores)
    if (v.size() != d) throw std::runtime_error("vectores de embeddings de distinta dimensión");
  // Stored plus remaining stays the same in every round (for 3 vectors into an empty index 0+3,
  // 1+2, 2+1), so only the first round can need to reserve.
  for (size_t i = 0; i < vectores.size(); ++i) agregar_al_indice(vectores[i].data(), 1, d, vectores.size() - i);
  trozos_.insert(trozos_.end(), trozos.begin(), trozos.end());
}

// Starts where normas_ ends, so it computes only the missing norms: the new ones after an
// addition, all of them after a load. The value is the squared length, 25 for (3, 4).
void AlmacenVectorial::anotar_normas() {
  const auto n = static_cast<size_t>(indice_->ntotal);
  const auto d = static_cast<int>(indice_->d);
  const float* xb = indice_->get_xb();
  for (size_t i = normas_.size(); i < n; ++i) {
    const float* x = xb + i * static_cast<size_t>(d);
    normas_.push_back(cblas_sdot(d, x, 1, x, 1));
  }
}

// Embeds the chunks and appends them as a unit: trozos_ grows only after every batch has
// succeeded. An empty list returns before any request is made.
void AlmacenVectorial::agregar_trozos(std::vector<Trozo> trozos) {
  if (trozos.empty()) return;
  Progreso progreso(
      [](size_t h, size_t t) {
        return "⏳ Generando embeddings: " + std::to_string(h) + "/" + std::to_string(t) + " trozos";
      },
      trozos.size());
  // The rollback below cuts back to this count.
  const size_t antes = indice_ ? static_cast<size_t>(indice_->ntotal) : 0;
  size_t hechos = 0;
  try {
    emb_.embed_por_lotes(
        trozos.size(), [&](size_t i) -> const std::string& { return trozos[i].texto; },
        [&](const float* v, size_t n, size_t d) {
          // hechos rises only after the call, so the room asked for still includes the current
          // batch.
          agregar_al_indice(v, n, d, trozos.size() - hechos);
          hechos += n;
          progreso.avanzar(hechos);
        });
  } catch (...) {
    // The vectors of the earlier answers go: the store stays as it was.
    if (indice_) {
      // The bytes, the count and the norms must shrink together, or later additions and searches
      // would work with misaligned positions. trozos_ has not been touched yet and needs no
      // undoing.
      indice_->codes.resize(antes * indice_->code_size);
      indice_->ntotal = static_cast<faiss::Index::idx_t>(antes);
      normas_.resize(antes);
    }
    throw;
  }
  progreso.terminar();
  // An empty store takes over the whole list; otherwise the chunks are moved one by one, so the
  // texts are not copied in either case.
  if (trozos_.empty()) {
    trozos_ = std::move(trozos);
  } else {
    trozos_.reserve(trozos_.size() + trozos.size());
    std::move(trozos.begin(), trozos.end(), std::back_inserter(trozos_));
  }
}

// An empty list gives a store without an index: dimension() is 0, buscar_por_vector finds nothing
// and guardar throws.
std::shared_ptr<AlmacenVectorial> AlmacenVectorial::desde_trozos(const ClienteEmbeddings& emb,
                                                                 std::vector<Trozo> trozos) {
  std::shared_ptr<AlmacenVectorial> a(new AlmacenVectorial(emb));
  a->agregar_trozos(std::move(trozos));
  return a;
}

// Makes no embeddings request, as the vectors are already there; emb is kept for later queries and
// additions.
std::shared_ptr<AlmacenVectorial> AlmacenVectorial::desde_vectores(ClienteEmbeddings emb,
                                                                   const std::vector<Trozo>& trozos,
                                                                   const std::vector<std::vector<float>>& vectores) {
  std::shared_ptr<AlmacenVectorial> a(new AlmacenVectorial(std::move(emb)));
  a->agregar_vectores(trozos, vectores);
  return a;
}

// Writes the index first and the texts second; cargar needs both files and compares their
// dimension and count.
void AlmacenVectorial::guardar(const fs::path& carpeta) const {
  if (!indice_) throw std::runtime_error("no hay vectores que guardar");
  std::error_code ec;
  util::crear_carpeta_privada(carpeta, ec);
  if (ec) throw std::runtime_error("no se pudo crear " + carpeta.string() + ": " + ec.message());

  fs::path ruta_indice = carpeta / ARCHIVO_INDICE;
  // The temporary file sits in the same folder so that the rename stays within one filesystem and
  // replaces the old index in one step. The process id keeps two processes from writing the same
  // temporary file.
  fs::path tmp = carpeta / (std::string(ARCHIVO_INDICE) + ".tmp-" + std::to_string(::getpid()));
  try {
    faiss::write_index(indice_.get(), tmp.c_str());
  } catch (const std::exception& e) {
    fs::remove(tmp, ec);
    throw std::runtime_error(std::string("no se pudo escribir el índice FAISS: ") + e.what());
  }
  // The index holds the owner's documents, as the texts beside it do.
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  fs::rename(tmp, ruta_indice, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("no se pudo guardar " + ruta_indice.string() + ": " + ec.message());
  }

  // {"version":1,"dimension":d,"trozos":[{"texto":…,"source":…,"ruta":…},…]}, written
  // piece by piece rather than through a tree that would copy every text once more.
  std::string salida;
  // An estimate to avoid regrowing the string: keys, quotes and punctuation take 35 characters per
  // chunk, within the 40 allowed, and the extra sixteenth leaves room for escapes. A text with
  // more escapes merely makes the string grow.
  size_t largo = 64;
  for (const auto& t : trozos_) largo += t.texto.size() + t.metadata.source.size() + t.metadata.ruta.size() + 40;
  salida.reserve(largo + largo / 16);
  auto texto_json = [&salida](const std::string& t) {
    // With the replace handler, invalid UTF-8 in a document becomes the replacement character
    // instead of an exception that would stop the save.
    auto s = util::json(t).dump(-1, ' ', false, util::json::error_handler_t::replace);
    salida += s;
  };
  salida += "{\"version\":1,\"dimension\":" + std::to_string(indice_->d) + ",\"trozos\":[";
  for (size_t i = 0; i < trozos_.size(); ++i) {
    salida += i ? ",{\"texto\":" : "{\"texto\":";
    texto_json(trozos_[i].texto);
    salida += ",\"source\":";
    texto_json(trozos_[i].metadata.source);
    salida += ",\"ruta\":";
    texto_json(trozos_[i].metadata.ruta);
    salida += '}';
  }
  salida += "]}";
  std::string err = util::escribir_atomico(carpeta / ARCHIVO_TEXTOS, salida, util::MODO_PRIVADO);
  if (!err.empty()) throw std::runtime_error("no se pudo guardar los textos del índice: " + err);
}

// Builds a store from the two files and returns it only after all checks pass; on a failure the
// exception discards the partly filled store.
std::shared_ptr<AlmacenVectorial> AlmacenVectorial::cargar(const fs::path& carpeta, ClienteEmbeddings emb) {
  fs::path ruta_indice = carpeta / ARCHIVO_INDICE;
  fs::path ruta_textos = carpeta / ARCHIVO_TEXTOS;
  if (!fs::exists(ruta_indice)) throw std::runtime_error("falta " + ruta_indice.string());
  std::unique_ptr<faiss::Index> leido;
  try {
    leido.reset(faiss::read_index(ruta_indice.c_str()));
  } catch (const std::exception& e) {
    throw std::runtime_error("no se pudo leer " + ruta_indice.string() + ": " + e.what());
  }
  // read_index can return any kind of index, while the search needs raw float vectors and squared
  // L2 distances.
  auto* plano = dynamic_cast<faiss::IndexFlatL2*>(leido.get());
  if (!plano) throw std::runtime_error(ruta_indice.string() + " no es un índice plano L2");
  std::shared_ptr<AlmacenVectorial> a(new AlmacenVectorial(std::move(emb)));
  // The index passes to the store only once the store exists.
  a->indice_.reset(static_cast<faiss::IndexFlatL2*>(leido.release()));
  // The norms are not saved, so they are computed again from the vectors.
  a->anotar_normas();

  auto r = util::cargar_json(ruta_textos);
  if (!r) throw std::runtime_error("no se pudo leer " + ruta_textos.string() + ": " + r.error);
  try {
    const auto& j = *r.valor;
    // A different dimension means that the texts were saved with another index.
    if (j.at("dimension").get<long long>() != a->indice_->d)
      throw std::runtime_error("la dimensión guardada no coincide con el índice");
    for (const auto& t : j.at("trozos"))
      a->trozos_.push_back(Trozo{t.at("texto").get<std::string>(),
                                 Metadatos{t.value("source", std::string()), t.value("ruta", std::string())}});
  } catch (const std::runtime_error&) {
    // The dimension error above already has its final wording; the JSON library's exceptions are
    // not runtime_errors and get theirs in the next handler.
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error("textos del índice dañados: " + std::string(e.what()));
  }
  // Chunks are found by the position of their vector, so a text too many or too few would attach
  // results to the wrong chunk.
  if (a->trozos_.size() != static_cast<size_t>(a->indice_->ntotal))
    throw std::runtime_error("el índice tiene " + std::to_string(a->indice_->ntotal) + " vectores y " +
                             std::to_string(a->trozos_.size()) + " textos");
  return a;
}

// Compares the query with every stored vector, so the result is exact. The distances returned are
// squared: smaller is nearer, and no root is taken.
std::vector<AlmacenVectorial::Resultado> AlmacenVectorial::buscar_por_vector(const std::vector<float>& v,
                                                                             size_t k) const {
  std::vector<Resultado> out;
  // Comes before the dimension check: with nothing stored, a query of any length gives an empty
  // result.
  if (!indice_ || indice_->ntotal == 0 || k == 0) return out;
  if (v.size() != static_cast<size_t>(indice_->d))
    throw std::runtime_error("el vector de la consulta (" + std::to_string(v.size()) +
                             ") no tiene la dimensión del índice (" + std::to_string(indice_->d) + ")");
  // |x - q|² = |x|² - 2 x·q + |q|² for every stored x at once: one matrix-vector product
  // over the stored vectors, whose squared norms are kept beside them. Rounding can take a
  // distance a hair below zero: it is zero.
  const auto n = static_cast<size_t>(indice_->ntotal);
  const auto d = static_cast<int>(indice_->d);
  std::vector<float> dist(n);
  // Fills dist with -2 x·q, one row per stored vector; the factor 0 discards what dist held
  // before.
  cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(n), d, -2.0f, indice_->get_xb(), d, v.data(), 1, 0.0f,
              dist.data(), 1);
  const float qn = cblas_sdot(d, v.data(), 1, v.data(), 1);
  for (size_t i = 0; i < n; ++i) {
    // For x = (1, 2) and q = (3, 0) this is -6 + 5 + 9 = 8, the same as (1 - 3)² + 2².
    float x = dist[i] + normas_[i] + qn;
    // NaN compares false with everything and would break the ordering the sort needs; as infinity
    // it goes last.
    dist[i] = std::isnan(x) ? std::numeric_limits<float>::infinity() : std::max(x, 0.0f);
  }
  // The k nearest, nearest first; equal distances in the order the chunks were added.
  const size_t kk = std::min(k, n);
  // Positions are sorted rather than distances, because the position leads back to the chunk.
  std::vector<uint32_t> orden(n);
  std::iota(orden.begin(), orden.end(), 0u);
  // Only the first kk places are put in order, which is cheaper than a full sort when k is small.
  std::partial_sort(orden.begin(), orden.begin() + static_cast<std::ptrdiff_t>(kk), orden.end(),
                    [&](uint32_t a, uint32_t b) { return dist[a] < dist[b] || (dist[a] == dist[b] && a < b); });
  out.reserve(kk);
  for (size_t i = 0; i < kk && orden[i] < trozos_.size(); ++i) {
    const auto& t = trozos_[orden[i]];
    out.push_back(Resultado{t.texto, t.metadata, dist[orden[i]]});
  }
  return out;
}

// Each call makes one embeddings request. emb_ must use the model that produced the stored
// vectors, since distances between different models mean nothing.
std::vector<AlmacenVectorial::Resultado> AlmacenVectorial::buscar_similares(const std::string& consulta,
                                                                            size_t k) const {
  return buscar_por_vector(emb_.embed_query(consulta), k);
}

// ---------------------------------------------------------------------------------
// Current store

namespace {
// Created on first use and null until a store is published. Loads and stores are atomic, so a
// thread that reads during a publication gets either the old pointer or the new one.
std::atomic<AlmacenPtr>& global() {
  static std::atomic<AlmacenPtr> g;
  return g;
}
}  // namespace

AlmacenPtr vectorstore_global() { return global().load(); }
// Replaces the pointer only; finish filling a store before publishing it, as other threads may
// search it from then on.
void publicar_vectorstore(AlmacenPtr nuevo) { global().store(std::move(nuevo)); }

}  // namespace kelo::rag_utils
