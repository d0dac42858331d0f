/*
 * Turns document chunks into embeddings through the OpenAI client, keeps the vectors in flat L2
 * indexes split into runs, answers nearest-neighbour queries over them and stores them in a
 * folder. A store is a list of pieces: each points to a run that other stores may share and
 * carries its own live marks, so hiding a source changes marks and not vectors. New chunks go into
 * one open run, last in the list, until guardar_cambios or a merge closes it. Loading reads the
 * runs back and drops the rows whose sources the list names as removed. Readers get the current
 * store through an atomic shared pointer.
 */
#include "rag_utils/almacen.h"

#include <cblas.h>
#include <faiss/IndexFlat.h>
#include <faiss/index_io.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

ClienteEmbeddings::ClienteEmbeddings(std::shared_ptr<const openai::ClienteOpenAI> cliente, std::string modelo)
    : cliente_(std::move(cliente)), modelo_(std::move(modelo)) {
  if (!cliente_) throw std::runtime_error("no hay cliente de OpenAI para los embeddings (falta la API key)");
}

// Packs texts in order until the count or byte limit is reached, sends them and hands the answer
// over before building the next batch. Texts of 200000, 60000 and 10000 bytes make two requests:
// the second would bring the first batch to 260000, over 250000, so it starts a new one that also
// takes the third.
void ClienteEmbeddings::embed_por_lotes(size_t total, const std::function<const std::string&(size_t)>& texto,
                                        const std::function<void(const float*, size_t, size_t)>& lote) const {
  size_t i = 0;
  std::vector<std::string> textos;
  while (i < total) {
    textos.clear();
    size_t bytes = 0;
    // An empty batch accepts its first text whatever its size. Without that, a text over the byte
    // limit would never be taken and the outer loop would not advance.
    while (i < total && textos.size() < MAX_TEXTOS_POR_PETICION &&
           (textos.empty() || bytes + texto(i).size() <= MAX_BYTES_POR_PETICION)) {
      bytes += texto(i).size();
      textos.push_back(texto(i++));
    }
    auto r = cliente_->embeddings_planos(textos, modelo_);
    // The callbacks read n rows of d floats straight from this buffer, so its size has to match
    // exactly before they get the pointer.
    if (r.dimension == 0 || r.datos.size() != textos.size() * r.dimension)
      throw std::runtime_error("la respuesta de embeddings no trae un vector por texto");
    // The pointer is good only during this call, because the answer is destroyed at the end of the
    // iteration. A callback has to copy what it keeps.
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
        // Row k covers the floats from k*d up to, not including, (k+1)*d: with d = 3, row 2 is
        // floats 6 to 8.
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

struct ParteIndice {
  // Null until the first vectors arrive, since the dimension is only known then.
  std::unique_ptr<faiss::IndexFlatL2> indice;
  std::vector<float> normas;  // |x|² of each stored vector, in index order
  // Row i here belongs to vector i of the index and to normas[i]; an operation that moves or cuts
  // one has to do the same to the others.
  std::vector<Trozo> trozos;
  // The stem of its files in the index folder ("index", "parte-7"); empty until saved.
  // Read and set only under the index lock.
  std::string nombre;

  // Counts chunks, not vectors. While chunks are being added the vectors go in first, so
  // indice->ntotal can be ahead of this for a while.
  size_t filas() const { return trozos.size(); }

  // Notes the squared norms of the vectors added to the index since the last call.
  void anotar_normas() {
    const auto n = static_cast<size_t>(indice->ntotal);
    const auto d = static_cast<int>(indice->d);
    const float* xb = indice->get_xb();
    // Starting at normas.size() computes only the missing ones: with 100 norms and 130 vectors,
    // rows 100 to 129. For an index just read from disk that is every row.
    for (size_t i = normas.size(); i < n; ++i) {
      const float* x = xb + i * static_cast<size_t>(d);
      normas.push_back(cblas_sdot(d, x, 1, x, 1));
    }
  }

  // Appends n vectors of d floats to the index (made with dimension d when absent).
  void agregar(const float* vectores, size_t n, size_t d, size_t reservar) {
    if (d == 0) throw std::runtime_error("vector de embeddings vacío");
    if (!indice) indice = std::make_unique<faiss::IndexFlatL2>(static_cast<faiss::Index::idx_t>(d));
    if (static_cast<size_t>(indice->d) != d)
      throw std::runtime_error("los vectores nuevos (" + std::to_string(d) + ") no tienen la dimensión del índice (" +
                               std::to_string(indice->d) + ")");
    // Room for every vector still to come, taken once: growing step by step would hold the
    // old and the new copy at once and keep up to twice the room for good.
    const size_t bytes = (static_cast<size_t>(indice->ntotal) + reservar) * indice->code_size;
    // `reservar` includes the n vectors of this call. With 1000 stored and 500 to come, the target
    // is 1500 rows; after a batch of 200 the next call asks for 1200 + 300, again 1500, so the
    // buffer isn't reallocated between batches.
    if (indice->codes.capacity() < bytes) indice->codes.reserve(bytes);
    normas.reserve(static_cast<size_t>(indice->ntotal) + reservar);
    indice->add(static_cast<faiss::Index::idx_t>(n), vectores);
    anotar_normas();
  }

  // Keeps only the rows marked in `vivo`, in place (for a run no store shares yet).
  void compactar(const std::vector<uint8_t>& vivo) {
    const size_t cs = indice->code_size;
    size_t j = 0;
    // j never gets ahead of i, so a row is read before its place is written over. Marks 1,0,1,1
    // move row 2 to 1 and row 3 to 2, and the run is then cut to 3 rows.
    for (size_t i = 0; i < filas(); ++i) {
      if (!vivo[i]) continue;
      if (j != i) {
        std::memmove(indice->codes.data() + j * cs, indice->codes.data() + i * cs, cs);
        normas[j] = normas[i];
        trozos[j] = std::move(trozos[i]);
      }
      ++j;
    }
    // recortar() leaves the chunks alone, so they are cut separately to the same length.
    recortar(j);
    trozos.resize(j);
  }

  // Back to its first n vectors.
  void recortar(size_t n) {
    if (!indice) return;
    // The index takes ntotal as the number of rows present in codes, so the two change together,
    // and the norms with them.
    indice->codes.resize(n * indice->code_size);
    indice->ntotal = static_cast<faiss::Index::idx_t>(n);
    normas.resize(n);
  }
};

namespace {

bool es_nombre_de_parte(const std::string& nombre, long& numero) {
  static const std::string prefijo = "parte-";
  // At most nine digits are accepted, so the number stays within 999999999 and fits even a 32-bit
  // long. "parte-7" gives 7; "parte-" and "parte-7a" are refused.
  if (nombre.rfind(prefijo, 0) != 0 || nombre.size() == prefijo.size() || nombre.size() > prefijo.size() + 9)
    return false;
  numero = 0;
  for (size_t i = prefijo.size(); i < nombre.size(); ++i) {
    if (nombre[i] < '0' || nombre[i] > '9') return false;
    numero = numero * 10 + (nombre[i] - '0');
  }
  return true;
}

// The run files in the folder: (stem, number), for "parte-N.faiss" and "parte-N.json".
std::vector<std::pair<std::string, long>> partes_en_carpeta(const fs::path& carpeta) {
  std::vector<std::pair<std::string, long>> out;
  std::error_code ec;
  // An error ends the walk without throwing, so a folder that is missing gives an empty list.
  for (auto it = fs::directory_iterator(carpeta, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() != ".faiss" && p.extension() != ".json") continue;
    long n = 0;
    std::string stem = p.stem().string();
    // A run with both its files present appears twice, once per extension; callers have to accept
    // repeated stems.
    if (es_nombre_de_parte(stem, n)) out.emplace_back(stem, n);
  }
  return out;
}

void escribir_indice_faiss(const faiss::IndexFlatL2& indice, const fs::path& ruta) {
  std::error_code ec;
  // The temporary file sits in the destination folder so that the rename stays within one file
  // system and replaces the old file in one step. The process id keeps two processes from writing
  // to the same temporary name.
  fs::path tmp = ruta.parent_path() / (ruta.filename().string() + ".tmp-" + std::to_string(::getpid()));
  try {
    faiss::write_index(&indice, tmp.c_str());
  } catch (const std::exception& e) {
    fs::remove(tmp, ec);
    throw std::runtime_error(std::string("no se pudo escribir el índice FAISS: ") + e.what());
  }
  // The index holds the owner's documents, as the texts beside it do.
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  fs::rename(tmp, ruta, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("no se pudo guardar " + ruta.string() + ": " + ec.message());
  }
}

// {"version":1,"dimension":d,"trozos":[{"texto":…,"source":…,"ruta":…},…]}, written piece
// by piece rather than through a tree that would copy every text once more.
void escribir_textos(const std::vector<const Trozo*>& trozos, size_t dimension, const fs::path& ruta) {
  std::string salida;
  size_t largo = 64;
  // Keys, quotes and punctuation take 35 characters per chunk, which the 40 covers. The extra
  // sixteenth reserved below leaves room for escapes; a text with more of them only makes the
  // string grow.
  for (const auto* t : trozos) largo += t->texto.size() + t->metadata.source.size() + t->metadata.ruta.size() + 40;
  salida.reserve(largo + largo / 16);
  auto texto_json = [&salida](const std::string& t) {
    // Quotes and escapes the text. Invalid UTF-8 is written as the replacement character instead
    // of throwing, so one bad chunk doesn't stop the save.
    salida += util::json(t).dump(-1, ' ', false, util::json::error_handler_t::replace);
  };
  salida += "{\"version\":1,\"dimension\":" + std::to_string(dimension) + ",\"trozos\":[";
  for (size_t i = 0; i < trozos.size(); ++i) {
    salida += i ? ",{\"texto\":" : "{\"texto\":";
    texto_json(trozos[i]->texto);
    salida += ",\"source\":";
    texto_json(trozos[i]->metadata.source);
    salida += ",\"ruta\":";
    texto_json(trozos[i]->metadata.ruta);
    salida += '}';
  }
  salida += "]}";
  std::string err = util::escribir_atomico(ruta, salida, util::MODO_PRIVADO);
  if (!err.empty()) throw std::runtime_error("no se pudo guardar los textos del índice: " + err);
}

void escribir_parte(const ParteIndice& p, const fs::path& carpeta, const std::string& stem) {
  escribir_indice_faiss(*p.indice, carpeta / (stem + ".faiss"));
  // Pointers into the run, so that the texts aren't copied just to be written.
  std::vector<const Trozo*> ts;
  ts.reserve(p.trozos.size());
  for (const auto& t : p.trozos) ts.push_back(&t);
  escribir_textos(ts, static_cast<size_t>(p.indice->d), carpeta / (stem + ".json"));
}

std::shared_ptr<ParteIndice> leer_parte(const fs::path& carpeta, const std::string& stem) {
  fs::path ruta_indice = carpeta / (stem + ".faiss");
  fs::path ruta_textos = carpeta / (stem + ".json");
  if (!fs::exists(ruta_indice)) throw std::runtime_error("falta " + ruta_indice.string());
  std::unique_ptr<faiss::Index> leido;
  try {
    leido.reset(faiss::read_index(ruta_indice.c_str()));
  } catch (const std::exception& e) {
    throw std::runtime_error("no se pudo leer " + ruta_indice.string() + ": " + e.what());
  }
  // The type is checked while `leido` still owns the index, so the throw frees it. Ownership
  // passes to the run only afterwards.
  auto* plano = dynamic_cast<faiss::IndexFlatL2*>(leido.get());
  if (!plano) throw std::runtime_error(ruta_indice.string() + " no es un índice plano L2");
  auto p = std::make_shared<ParteIndice>();
  p->indice.reset(static_cast<faiss::IndexFlatL2*>(leido.release()));
  // The norms aren't stored in the files, so they are computed again on each load.
  p->anotar_normas();
  // A name marks the run as already on disk, and guardar_cambios() then doesn't write it again.
  p->nombre = stem;

  auto r = util::cargar_json(ruta_textos);
  if (!r) throw std::runtime_error("no se pudo leer " + ruta_textos.string() + ": " + r.error);
  try {
    const auto& j = *r.valor;
    if (j.at("dimension").get<long long>() != p->indice->d)
      throw std::runtime_error("la dimensión guardada no coincide con el índice");
    const auto& ts = j.at("trozos");
    p->trozos.reserve(ts.size());
    for (const auto& t : ts)
      p->trozos.push_back(Trozo{t.at("texto").get<std::string>(),
                                Metadatos{t.value("source", std::string()), t.value("ruta", std::string())}});
  } catch (const std::runtime_error&) {
    // The messages thrown above pass unchanged. The JSON library's exceptions don't derive from
    // runtime_error, so they reach the next handler and get their context there.
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error("textos del índice dañados: " + std::string(e.what()));
  }
  // Searches use one row number for both the vector and its text, so a run whose counts differ
  // can't be used.
  if (p->trozos.size() != static_cast<size_t>(p->indice->ntotal))
    throw std::runtime_error("el índice tiene " + std::to_string(p->indice->ntotal) + " vectores y " +
                             std::to_string(p->trozos.size()) + " textos");
  return p;
}

// Has to stay the stem of ARCHIVO_INDICE: guardar_cambios() looks for that file to decide whether
// the folder already holds a store.
const std::string STEM_BASE = "index";

}  // namespace

AlmacenVectorial::AlmacenVectorial(ClienteEmbeddings emb) : emb_(std::move(emb)) {}
AlmacenVectorial::~AlmacenVectorial() = default;

// Takes the first run that has an index, as the runs of a store share one dimension. Zero means
// that no vectors have been added yet.
size_t AlmacenVectorial::dimension() const {
  for (const auto& p : piezas_)
    if (p.parte->indice) return static_cast<size_t>(p.parte->indice->d);
  return 0;
}

// Has to follow every change to the pieces or their counts: tamano() and the early return of a
// search rely on vivos_.
void AlmacenVectorial::recontar() {
  vivos_ = 0;
  for (const auto& p : piezas_) vivos_ += p.vivos;
}

// The raw pointer survives a reallocation of piezas_, because the run itself lives on the heap
// behind its shared_ptr. Callers count on the open run belonging to piezas_.back().
ParteIndice& AlmacenVectorial::parte_abierta() {
  if (!abierta_) {
    piezas_.push_back(Pieza{std::make_shared<ParteIndice>(), {}, {}, 0});
    abierta_ = piezas_.back().parte.get();
  }
  return *abierta_;
}

std::vector<Trozo> AlmacenVectorial::trozos() const {
  std::vector<Trozo> out;
  out.reserve(vivos_);
  for (const auto& p : piezas_)
    for (size_t i = 0; i < p.parte->filas(); ++i)
      if (p.vivo[i]) out.push_back(p.parte->trozos[i]);
  return out;
}

size_t AlmacenVectorial::trozos_quitados() const {
  size_t n = 0;
  for (const auto& p : piezas_) n += p.parte->filas() - p.vivos;
  return n;
}

void AlmacenVectorial::agregar_vectores(const std::vector<Trozo>& trozos,
                                        const std::vector<std::vector<float>>& vectores) {
  if (trozos.size() != vectores.size()) throw std::runtime_error("hay distinto número de trozos y de vectores");
  if (trozos.empty()) return;
  size_t d = vectores[0].size();
  if (d == 0) throw std::runtime_error("vector de embeddings vacío");
  // Every check comes before parte_abierta(), so input refused here leaves the store untouched,
  // without even an empty run.
  for (const auto& v : vectores)
    if (v.size() != d) throw std::runtime_error("vectores de embeddings de distinta dimensión");
  if (dimension() != 0 && dimension() != d)
    throw std::runtime_error("los vectores nuevos (" + std::to_string(d) + ") no tienen la dimensión del índice (" +
                             std::to_string(dimension()) + ")");
  auto& parte = parte_abierta();
  // The remaining count drops by one as ntotal rises by one, so the reservation made on the first
  // pass serves them all.
  for (size_t i = 0; i < vectores.size(); ++i) parte.agregar(vectores[i].data(), 1, d, vectores.size() - i);
  parte.trozos.insert(parte.trozos.end(), trozos.begin(), trozos.end());
  auto& pieza = piezas_.back();
  // Comes after the chunks are inserted, since filas() counts them. Earlier marks keep their value
  // and the new rows get 1.
  pieza.vivo.resize(parte.filas(), 1);
  pieza.vivos += trozos.size();
  recontar();
}

// Vectors enter the run batch by batch, while the chunks and their marks join only once every
// batch has succeeded. Until then the new rows lie beyond filas(), so undoing a failure only means
// cutting the index back.
void AlmacenVectorial::agregar_trozos(std::vector<Trozo> trozos, const std::function<void(size_t, size_t)>& avisar) {
  if (trozos.empty()) return;
  Progreso progreso(
      [](size_t h, size_t t) {
        return "⏳ Generando embeddings: " + std::to_string(h) + "/" + std::to_string(t) + " trozos";
      },
      trozos.size());
  // This and the next line are read before parte_abierta(), which may add a run and set abierta_.
  // A zero here turns off the check in the callback, and the first batch then sets the dimension.
  const size_t d_antes = dimension();
  const bool nueva = abierta_ == nullptr;
  auto& parte = parte_abierta();
  const size_t antes = parte.indice ? static_cast<size_t>(parte.indice->ntotal) : 0;
  size_t hechos = 0;
  try {
    emb_.embed_por_lotes(
        trozos.size(), [&](size_t i) -> const std::string& { return trozos[i].texto; },
        [&](const float* v, size_t n, size_t d) {
          if (d_antes != 0 && d != d_antes)
            throw std::runtime_error("los vectores nuevos (" + std::to_string(d) +
                                     ") no tienen la dimensión del índice (" + std::to_string(d_antes) + ")");
          // `hechos` doesn't include this batch yet, so the remainder does: 5000 chunks in batches
          // of 2048 pass 5000, 2952 and 904.
          parte.agregar(v, n, d, trozos.size() - hechos);
          hechos += n;
          progreso.avanzar(hechos);
          if (avisar) avisar(hechos, trozos.size());
        });
  } catch (...) {
    // The vectors of the earlier answers go: the store stays as it was.
    parte.recortar(antes);
    // A run made for this call is the last piece, so popping it restores the list; the pointer to
    // it has to go too.
    if (nueva) {
      piezas_.pop_back();
      abierta_ = nullptr;
    }
    throw;
  }
  progreso.terminar();
  if (parte.trozos.empty()) {
    parte.trozos = std::move(trozos);
  } else {
    parte.trozos.reserve(parte.trozos.size() + trozos.size());
    std::move(trozos.begin(), trozos.end(), std::back_inserter(parte.trozos));
  }
  auto& pieza = piezas_.back();
  // vivo still has its old length, so the difference is the number of new rows: 10 marks and 14
  // rows add 4. Resizing first would make it zero.
  pieza.vivos += parte.filas() - pieza.vivo.size();
  pieza.vivo.resize(parte.filas(), 1);
  recontar();
}

std::shared_ptr<AlmacenVectorial> AlmacenVectorial::desde_trozos(const ClienteEmbeddings& emb,
                                                                 std::vector<Trozo> trozos,
                                                                 const std::function<void(size_t, size_t)>& progreso) {
  std::shared_ptr<AlmacenVectorial> a(new AlmacenVectorial(emb));
  a->agregar_trozos(std::move(trozos), progreso);
  return a;
}

std::shared_ptr<AlmacenVectorial> AlmacenVectorial::desde_vectores(ClienteEmbeddings emb,
                                                                   const std::vector<Trozo>& trozos,
                                                                   const std::vector<std::vector<float>>& vectores) {
  std::shared_ptr<AlmacenVectorial> a(new AlmacenVectorial(std::move(emb)));
  a->agregar_vectores(trozos, vectores);
  return a;
}

// Copies the pieces with their marks, but only the pointers to the runs, so hiding rows here
// doesn't show in this store. The new store has no open run. Its first piece stays even with
// nothing live in it, because position 0 is the one saved as the base index.
std::shared_ptr<AlmacenVectorial> AlmacenVectorial::sin_fuentes(const std::vector<std::string>& fuentes) const {
  std::shared_ptr<AlmacenVectorial> a(new AlmacenVectorial(emb_));
  a->piezas_ = piezas_;
  std::vector<std::string> orden(fuentes);
  std::sort(orden.begin(), orden.end());
  orden.erase(std::unique(orden.begin(), orden.end()), orden.end());
  for (auto& p : a->piezas_) {
    // Newly hidden sources are gathered apart because quitadas is binary-searched during the loop
    // and has to stay sorted. Only sources that have chunks in this run are noted.
    std::vector<std::string> halladas;
    for (size_t i = 0; i < p.parte->filas(); ++i) {
      const auto& s = p.parte->trozos[i].metadata.source;
      if (!std::binary_search(orden.begin(), orden.end(), s)) continue;
      if (p.vivo[i]) {
        p.vivo[i] = 0;
        --p.vivos;
      }
      if (!std::binary_search(p.quitadas.begin(), p.quitadas.end(), s) &&
          std::find(halladas.begin(), halladas.end(), s) == halladas.end())
        halladas.push_back(s);
    }
    if (!halladas.empty()) {
      p.quitadas.insert(p.quitadas.end(), halladas.begin(), halladas.end());
      std::sort(p.quitadas.begin(), p.quitadas.end());
    }
  }
  // A run of changes with nothing left in it goes.
  for (size_t k = a->piezas_.size(); k-- > 1;)
    if (a->piezas_[k].vivos == 0) a->piezas_.erase(a->piezas_.begin() + static_cast<std::ptrdiff_t>(k));
  a->recontar();
  return a;
}

// Copies the live rows into a fresh run instead of compacting the old ones, which other stores may
// share. The new run has no name, so the save that follows writes it.
void AlmacenVectorial::fusionar_cambios() {
  if (piezas_.size() < 2) return;
  auto nueva = std::make_shared<ParteIndice>();
  size_t total = 0;
  for (size_t k = 1; k < piezas_.size(); ++k) total += piezas_[k].vivos;
  const size_t d = dimension();
  for (size_t k = 1; k < piezas_.size(); ++k) {
    const auto& p = piezas_[k];
    const float* xb = p.parte->indice->get_xb();
    for (size_t i = 0; i < p.parte->filas(); ++i) {
      if (!p.vivo[i]) continue;
      // Each chunk is pushed right after its vector, so filas() is the number already copied and
      // the reservation stays at `total` rows.
      nueva->agregar(xb + i * d, 1, d, total - nueva->filas());
      nueva->trozos.push_back(p.parte->trozos[i]);
    }
  }
  piezas_.resize(1);
  if (!nueva->trozos.empty()) {
    // Read before the move below, which leaves `nueva` null.
    const size_t n = nueva->filas();
    piezas_.push_back(Pieza{std::move(nueva), {}, std::vector<uint8_t>(n, 1), n});
  }
  // The open run may be one of those just dropped from the list.
  abierta_ = nullptr;
  recontar();
}

void AlmacenVectorial::guardar(const fs::path& carpeta) {
  if (dimension() == 0) throw std::runtime_error("no hay vectores que guardar");
  std::error_code ec;
  util::crear_carpeta_privada(carpeta, ec);
  if (ec) throw std::runtime_error("no se pudo crear " + carpeta.string() + ": " + ec.message());

  // Without the list, the runs of changes are no longer part of the stored index: it goes
  // first, so that an interrupted save never pairs a new index with old runs.
  fs::remove(carpeta / ARCHIVO_PARTES, ec);
  // A single run with every row live can be written as it stands; otherwise the live rows are
  // copied into a new one, since the existing runs may be shared.
  if (piezas_.size() == 1 && piezas_[0].vivos == piezas_[0].parte->filas()) {
    escribir_parte(*piezas_[0].parte, carpeta, STEM_BASE);
    piezas_[0].parte->nombre = STEM_BASE;
  } else {
    // Everything that counts, as one run.
    auto unica = std::make_shared<ParteIndice>();
    const size_t d = dimension();
    for (const auto& p : piezas_) {
      const float* xb = p.parte->indice->get_xb();
      for (size_t i = 0; i < p.parte->filas(); ++i) {
        if (!p.vivo[i]) continue;
        unica->agregar(xb + i * d, 1, d, vivos_ - unica->filas());
        unica->trozos.push_back(p.parte->trozos[i]);
      }
    }
    if (unica->trozos.empty()) throw std::runtime_error("no hay vectores que guardar");
    escribir_parte(*unica, carpeta, STEM_BASE);
    unica->nombre = STEM_BASE;
    const size_t n = unica->filas();
    piezas_.assign(1, Pieza{std::move(unica), {}, std::vector<uint8_t>(n, 1), n});
    // The pieces were replaced, so a pointer to the former open run would no longer belong to this
    // store.
    abierta_ = nullptr;
  }
  for (const auto& [stem, n] : partes_en_carpeta(carpeta)) {
    // The second removal for a stem listed twice finds nothing, which isn't an error for
    // fs::remove.
    fs::remove(carpeta / (stem + ".faiss"), ec);
    fs::remove(carpeta / (stem + ".json"), ec);
  }
}

// Writes in a fixed order: first the runs without a name, then the list that names them, and last
// the removal of files nobody lists. Without pieces or a base index in the folder it does a full
// save instead.
void AlmacenVectorial::guardar_cambios(const fs::path& carpeta) {
  if (piezas_.empty() || !fs::exists(carpeta / ARCHIVO_INDICE)) {
    guardar(carpeta);
    return;
  }
  // The base run isn't counted: 16 runs of changes stay as they are, and 17 are merged into one.
  if (piezas_.size() - 1 > MAX_PARTES_CAMBIOS) fusionar_cambios();
  std::error_code ec;
  // The next number is above those in the folder and those in memory, so a new run doesn't
  // overwrite one that the stored list still names. With parte-3 on disk and parte-5 in memory,
  // the next is parte-6.
  long siguiente = 0;
  auto en_carpeta = partes_en_carpeta(carpeta);
  for (const auto& [stem, n] : en_carpeta) siguiente = std::max(siguiente, n + 1);
  for (const auto& p : piezas_) {
    long n = 0;
    if (es_nombre_de_parte(p.parte->nombre, n)) siguiente = std::max(siguiente, n + 1);
  }
  // The first run is the index itself (written again once what no longer counted in it was
  // dropped: the list written next still names the sources dropped, which it no longer
  // holds, so that an interrupted save reads back the same).
  for (size_t k = 0; k < piezas_.size(); ++k) {
    auto& p = piezas_[k];
    // Runs already on disk are skipped, so the cost of a save follows the size of the changes and
    // not of the store.
    if (!p.parte->nombre.empty()) continue;
    std::string stem = k == 0 ? STEM_BASE : "parte-" + std::to_string(siguiente++);
    escribir_parte(*p.parte, carpeta, stem);
    // Set only after both files are written; if writing throws, the run stays nameless and the
    // next save tries it again.
    p.parte->nombre = stem;
  }
  util::json lista = util::json::array();
  // The live marks aren't saved: cargar() works them out from the removed sources of each run.
  for (const auto& p : piezas_) lista.push_back({{"nombre", p.parte->nombre}, {"quitadas", p.quitadas}});
  util::json j = {{"version", 2}, {"dimension", dimension()}, {"partes", lista}};
  // This write switches the folder to the new state. While an earlier list is in place, new parte
  // files are ignored, since cargar() opens only the runs it names.
  std::string err = util::escribir_atomico(
      carpeta / ARCHIVO_PARTES, j.dump(1, '\t', false, util::json::error_handler_t::replace), util::MODO_PRIVADO);
  if (!err.empty()) throw std::runtime_error("no se pudo guardar la lista de partes del índice: " + err);
  // A run on disk must not grow, because its name would keep it from being written again. The next
  // chunks open a new run.
  abierta_ = nullptr;
  por_guardar_ = false;
  // Runs no longer listed (merged, emptied, or left by an interrupted save).
  for (const auto& [stem, n] : partes_en_carpeta(carpeta)) {
    // Deletion waits until the new list is in place, as the previous one may still name these
    // files.
    bool usada = false;
    for (const auto& p : piezas_) usada = usada || p.parte->nombre == stem;
    if (usada) continue;
    fs::remove(carpeta / (stem + ".faiss"), ec);
    fs::remove(carpeta / (stem + ".json"), ec);
  }
}

std::shared_ptr<AlmacenVectorial> AlmacenVectorial::cargar(const fs::path& carpeta, ClienteEmbeddings emb) {
  std::shared_ptr<AlmacenVectorial> a(new AlmacenVectorial(std::move(emb)));
  std::error_code ec;
  fs::path ruta_lista = carpeta / ARCHIVO_PARTES;
  if (!fs::exists(ruta_lista, ec)) {
    // Loading the base alone would miss the chunks of those runs and count again the sources they
    // replaced, so the folder is refused.
    if (!partes_en_carpeta(carpeta).empty())
      throw std::runtime_error("hay partes del índice en " + carpeta.string() + " sin su lista");
    auto p = leer_parte(carpeta, STEM_BASE);
    const size_t n = p->filas();
    a->piezas_.push_back(Pieza{std::move(p), {}, std::vector<uint8_t>(n, 1), n});
    a->recontar();
    return a;
  }
  auto r = util::cargar_json(ruta_lista);
  if (!r) throw std::runtime_error("no se pudo leer " + ruta_lista.string() + ": " + r.error);
  try {
    const auto& j = *r.valor;
    const auto& partes = j.at("partes");
    if (!partes.is_array() || partes.empty()) throw std::runtime_error("la lista de partes está vacía");
    for (size_t k = 0; k < partes.size(); ++k) {
      auto nombre = partes[k].at("nombre").get<std::string>();
      long n = 0;
      // The name becomes a file stem, so only the forms guardar_cambios() writes are accepted: the
      // base stem first, then parte-N.
      if (k == 0 ? nombre != STEM_BASE : !es_nombre_de_parte(nombre, n))
        throw std::runtime_error("nombre de parte no válido: " + nombre);
      auto quitadas = partes[k].at("quitadas").get<std::vector<std::string>>();
      // The binary search below needs sorted order, which the file itself doesn't guarantee.
      std::sort(quitadas.begin(), quitadas.end());
      auto p = leer_parte(carpeta, nombre);
      if (!a->piezas_.empty() && p->indice->d != a->piezas_[0].parte->indice->d)
        throw std::runtime_error("las partes del índice tienen distinta dimensión");
      Pieza pieza{std::move(p), std::move(quitadas), {}, 0};
      pieza.vivo.assign(pieza.parte->filas(), 1);
      pieza.vivos = pieza.parte->filas();
      for (size_t i = 0; i < pieza.parte->filas(); ++i)
        if (std::binary_search(pieza.quitadas.begin(), pieza.quitadas.end(), pieza.parte->trozos[i].metadata.source)) {
          pieza.vivo[i] = 0;
          --pieza.vivos;
        }
      // What no longer counts goes now, while no other store shares the run; the folder gets
      // the runs without it at the next save.
      if (pieza.vivos < pieza.parte->filas()) {
        pieza.parte->compactar(pieza.vivo);
        // The run in memory no longer matches its files. Without a name it is written again at the
        // next save, and its removed sources can be forgotten because none of their rows remain.
        pieza.parte->nombre.clear();
        pieza.vivo.assign(pieza.parte->filas(), 1);
        pieza.quitadas.clear();
        a->por_guardar_ = true;
      }
      // An empty run of changes is left out, but the first piece is kept because its position
      // stands for the base index.
      if (k > 0 && pieza.vivos == 0) continue;
      a->piezas_.push_back(std::move(pieza));
    }
    // Fewer pieces than entries means the stored list still names runs that were left out here.
    if (a->piezas_.size() != partes.size()) a->por_guardar_ = true;
  } catch (const std::runtime_error&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error("lista de partes del índice dañada: " + std::string(e.what()));
  }
  a->recontar();
  return a;
}

// Computes the distance to every stored row, hidden ones included, and ranks only the live ones.
// Rows are numbered across all the runs in piece order, and `origen` leads from such a number back
// to its piece.
std::vector<AlmacenVectorial::Resultado> AlmacenVectorial::buscar_por_vector(const std::vector<float>& v,
                                                                             size_t k) const {
  std::vector<Resultado> out;
  if (vivos_ == 0 || k == 0) return out;
  const size_t dim = dimension();
  if (v.size() != dim)
    throw std::runtime_error("el vector de la consulta (" + std::to_string(v.size()) +
                             ") no tiene la dimensión del índice (" + std::to_string(dim) + ")");
  // |x - q|² = |x|² - 2 x·q + |q|² for every stored x at once: one matrix-vector product
  // per run over its stored vectors, whose squared norms are kept beside them. Rounding can
  // take a distance a hair below zero: it is zero.
  const auto d = static_cast<int>(dim);
  const float qn = cblas_sdot(d, v.data(), 1, v.data(), 1);
  size_t total = 0;
  for (const auto& p : piezas_) total += p.parte->filas();
  std::vector<float> dist(total);
  std::vector<uint32_t> orden;
  orden.reserve(vivos_);
  std::vector<std::pair<size_t, size_t>> origen;  // (first row, piece) of each piece
  size_t base = 0;
  for (size_t k2 = 0; k2 < piezas_.size(); ++k2) {
    const auto& p = piezas_[k2];
    const size_t n = p.parte->filas();
    origen.emplace_back(base, k2);
    // An empty run may have no index to read from. Its entry in `origen` does no harm, as the
    // lookup below picks the last piece with the same first row.
    if (n == 0) continue;
    // Leaves -2 x·q in dist for each row of this run, taking the stored vectors as an n by d
    // matrix. The two norms are added in the loop below.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(n), d, -2.0f, p.parte->indice->get_xb(), d, v.data(), 1,
                0.0f, dist.data() + base, 1);
    for (size_t i = 0; i < n; ++i) {
      float x = dist[base + i] + p.parte->normas[i] + qn;
      // For x = (1,2) and q = (3,4) the sum is -22 + 5 + 25 = 8, the squared distance. A NaN would
      // break the ordering the sort needs, so it becomes infinity and goes behind every finite
      // distance.
      dist[base + i] = std::isnan(x) ? std::numeric_limits<float>::infinity() : std::max(x, 0.0f);
      if (p.vivo[i]) orden.push_back(static_cast<uint32_t>(base + i));
    }
    base += n;
  }
  // The k nearest, nearest first; equal distances in the order the chunks were added.
  const size_t kk = std::min(k, orden.size());
  // Row numbers follow the order of adding, so the lower one wins a tie and the same query gives a
  // stable result.
  std::partial_sort(orden.begin(), orden.begin() + static_cast<std::ptrdiff_t>(kk), orden.end(),
                    [&](uint32_t a, uint32_t b) { return dist[a] < dist[b] || (dist[a] == dist[b] && a < b); });
  out.reserve(kk);
  for (size_t i = 0; i < kk; ++i) {
    // SIZE_MAX as the second value makes the search land just past the last piece that starts at
    // or before the row. With first rows 0, 100 and 150, row 120 belongs to the piece at 100, as
    // its row 20.
    auto it = std::upper_bound(origen.begin(), origen.end(), std::make_pair(static_cast<size_t>(orden[i]), SIZE_MAX));
    const auto& [inicio, pieza] = *std::prev(it);
    const auto& t = piezas_[pieza].parte->trozos[orden[i] - inicio];
    // Text and metadata are copied, so a result outlives the store. The distance stays squared; no
    // root is taken.
    out.push_back(Resultado{t.texto, t.metadata, dist[orden[i]]});
  }
  return out;
}

std::vector<AlmacenVectorial::Resultado> AlmacenVectorial::buscar_similares(const std::string& consulta,
                                                                            size_t k) const {
  return buscar_por_vector(emb_.embed_query(consulta), k);
}

// ---------------------------------------------------------------------------------
// Current store

namespace {
std::atomic<AlmacenPtr>& global() {
  // Built on the first call, so it doesn't depend on the order in which other globals are
  // initialised. It holds null until a store is published.
  static std::atomic<AlmacenPtr> g;
  return g;
}
}  // namespace

AlmacenPtr vectorstore_global() { return global().load(); }
// Readers that loaded the earlier store go on using it; it is freed when the last of them lets go.
void publicar_vectorstore(AlmacenPtr nuevo) { global().store(std::move(nuevo)); }

}  // namespace kelo::rag_utils
