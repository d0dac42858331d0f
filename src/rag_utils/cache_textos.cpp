#include "rag_utils/cache_textos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "rag_utils/documentos.h"
#include "rag_utils/indice.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::rag_utils {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------
// Contents

std::shared_ptr<const ContenidoBuscable> contenido_de_libro(const std::string& archivo,
                                                            const std::vector<HojaLibro>& hojas) {
  auto c = std::make_shared<ContenidoBuscable>();
  c->es_libro = true;
  for (const auto& hoja : hojas) {
    std::string fuente = archivo + " (Hoja: " + hoja.nombre + ")";
    for (const auto& fila : hoja.filas) {
      if (fila.empty()) continue;
      std::string t;
      for (size_t i = 0; i < fila.size(); ++i) {
        if (i > 0) t += " | ";
        t += _normalizar_celda_excel(fila[i]);
      }
      if (util::trim(t).empty()) continue;
      // The sizes are taken before t is moved away on the next line. The flat 64 stands for the
      // overhead of a row, so a 5-byte row under a 16-byte source counts 5 + 16 + 64 = 85.
      // deserializar() repeats this sum, so that an entry weighs the same after a reload.
      c->bytes += t.size() + fuente.size() + 64;
      c->filas.emplace_back(fuente, std::move(t));
    }
  }
  return c;
}

std::shared_ptr<const ContenidoBuscable> contenido_de_texto(std::string texto) {
  auto c = std::make_shared<ContenidoBuscable>();
  c->texto = std::move(texto);
  c->bytes = c->texto.size() + 64;
  return c;
}

std::optional<Huella> huella_archivo(const fs::path& ruta) {
  struct stat st;
  if (::stat(ruta.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds are joined into one integer, so 5 s and 7 ns become 5000000007 and two
  // fingerprints compare exactly, without rounding. stat() follows links, so a link is identified
  // by the file it points to.
  return Huella{st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

// ---------------------------------------------------------------------------------
// The file on disk: a fixed header (magic, payload length, CRC-32 of the payload) and the
// entries, all numbers little-endian as this machine writes them. A file whose header,
// checksum or entries do not read back exactly is ignored whole.

namespace {

constexpr char MAGIA[8] = {'K', 'E', 'L', 'O', 'T', 'X', 'T', '1'};
// 8 magic bytes, 8 of length and 4 of CRC make 20, the offset where the payload starts for both
// the writer and the reader.
constexpr size_t CABECERA = sizeof(MAGIA) + 8 + 4;

class Escritor {
 public:
  void u8(uint8_t v) { s_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) { s_.append(reinterpret_cast<const char*>(&v), 4); }
  void i64(int64_t v) { s_.append(reinterpret_cast<const char*>(&v), 8); }
  // A string is its 32-bit byte count followed by the raw bytes, with no terminator: "AB" takes 4
  // + 2 = 6 bytes. Lector::texto() reads the same layout.
  void texto(const std::string& t) {
    u32(static_cast<uint32_t>(t.size()));
    s_ += t;
  }
  std::string& datos() { return s_; }

 private:
  std::string s_;
};

// Reads the entries straight from the file, adding each byte to the checksum as it goes,
// so that nothing but the entries themselves is held.
class Lector {
 public:
  Lector(std::istream& f, uint64_t largo) : f_(f), resto_(largo) {}
  bool u8(uint8_t& v) { return leer(&v, 1); }
  bool u32(uint32_t& v) { return leer(&v, 4); }
  bool i64(int64_t& v) { return leer(&v, 8); }
  bool texto(std::string& t) {
    uint32_t n = 0;
    if (!u32(n) || n > resto_) return false;
    t.resize(n);
    return leer(t.data(), n);
  }
  bool al_final() const { return resto_ == 0; }
  uint64_t resto() const { return resto_; }
  uint32_t crc() const { return crc_; }

 private:
  bool leer(void* v, size_t n) {
    if (resto_ < n) return false;
    if (n == 0) return true;
    if (!f_.read(static_cast<char*>(v), static_cast<std::streamsize>(n))) return false;
    resto_ -= n;
    crc_ = static_cast<uint32_t>(crc32_z(crc_, static_cast<const Bytef*>(v), static_cast<z_size_t>(n)));
    return true;
  }
  std::istream& f_;
  uint64_t resto_;
  uint32_t crc_ = 0;
};

// What a sound cache file can hold: what the memory cache keeps at most, and no more
// entries than a documents folder has files.
constexpr size_t LIMITE_CACHE_BYTES = 256ull * 1024 * 1024;
constexpr uint64_t MAX_BYTES_DISCO = LIMITE_CACHE_BYTES + LIMITE_CACHE_BYTES / 4;
constexpr uint32_t MAX_ENTRADAS_DISCO = 100000;
// What an entry costs to keep beyond its texts (counted against LIMITE_CACHE_BYTES).
constexpr size_t COSTE_ENTRADA = 256;

// The entries of the file, or the reason they cannot be used. Sizes are checked before
// anything is read: the payload's length, the count of entries and what they would cost
// to keep.
std::optional<std::string> deserializar(std::istream& f, uint64_t tamano,
                                        const std::function<void(EntradaCache&&)>& cada) {
  char cabecera[CABECERA];
  if (tamano < CABECERA || !f.read(cabecera, CABECERA) || std::memcmp(cabecera, MAGIA, sizeof(MAGIA)) != 0)
    return "no es una caché de textos";
  uint64_t largo = 0;
  uint32_t crc = 0;
  std::memcpy(&largo, cabecera + sizeof(MAGIA), 8);
  std::memcpy(&crc, cabecera + sizeof(MAGIA) + 8, 4);
  if (largo != tamano - CABECERA) return "archivo cortado";
  if (largo > MAX_BYTES_DISCO)
    return "demasiado grande: " + std::to_string(largo) + " bytes, el máximo son " + std::to_string(MAX_BYTES_DISCO);
  Lector r(f, largo);
  uint32_t n = 0;
  if (!r.u32(n)) return "entradas dañadas";
  if (n > MAX_ENTRADAS_DISCO)
    return "demasiadas entradas: " + std::to_string(n) + ", el máximo son " + std::to_string(MAX_ENTRADAS_DISCO);
  size_t coste = 0;
  auto demasiado = [&coste] {
    return coste > LIMITE_CACHE_BYTES ? std::optional<std::string>("demasiado grande para guardarla en memoria")
                                      : std::nullopt;
  };
  for (uint32_t i = 0; i < n; ++i) {
    EntradaCache e;
    int64_t tam = 0, mtime = 0, ctime = 0;
    uint8_t libro = 0;
    if (!r.texto(e.ruta) || !r.i64(tam) || !r.i64(mtime) || !r.i64(ctime) || !r.u8(libro) || libro > 1)
      return "entradas dañadas";
    e.huella = Huella{static_cast<off_t>(tam), mtime, ctime};
    auto c = std::make_shared<ContenidoBuscable>();
    c->es_libro = libro == 1;
    coste += COSTE_ENTRADA + e.ruta.size();
    if (auto d = demasiado()) return d;
    if (c->es_libro) {
      uint32_t filas = 0;
      if (!r.u32(filas)) return "entradas dañadas";
      // Each row takes at least its two lengths in the file.
      if (filas > r.resto() / 8) return "entradas dañadas";
      for (uint32_t k = 0; k < filas; ++k) {
        std::string fuente, fila;
        if (!r.texto(fuente) || !r.texto(fila)) return "entradas dañadas";
        c->bytes += fila.size() + fuente.size() + 64;
        coste += fila.size() + fuente.size() + 64;
        if (auto d = demasiado()) return d;
        c->filas.emplace_back(std::move(fuente), std::move(fila));
      }
    } else {
      if (!r.texto(c->texto)) return "entradas dañadas";
      c->bytes = c->texto.size() + 64;
      coste += c->bytes;
      if (auto d = demasiado()) return d;
    }
    e.contenido = std::move(c);
    cada(std::move(e));
  }
  if (!r.al_final()) return "datos sobrantes";
  if (r.crc() != crc) return "suma de comprobación errónea";
  return std::nullopt;
}

fs::path ruta_disco() { return RUTA_INDEX() / ARCHIVO_CACHE_TEXTOS; }

// Hands each entry of the file beside the index to `cada`, as it is read; false (after a
// console line) when the file cannot be used, whose entries handed over so far are then
// to be dropped. A missing file has no entries.
bool leer_disco(const fs::path& ruta, const std::function<void(EntradaCache&&)>& cada) {
  std::error_code ec;
  if (!fs::exists(ruta, ec)) return true;
  std::ifstream f(ruta, std::ios::binary);
  auto tamano = fs::file_size(ruta, ec);
  if (!f || ec) {
    util::log("⚠️ No se pudo leer la caché de textos de los documentos (" + ruta.string() +
              "): se ignora y se volverá a crear.");
    return false;
  }
  if (auto error = deserializar(f, tamano, cada)) {
    util::log("⚠️ La caché de textos de los documentos (" + ruta.string() + ") no sirve (" + *error +
              "): se ignora y se volverá a crear.");
    return false;
  }
  return true;
}

std::vector<EntradaCache> leer_disco(const fs::path& ruta) {
  std::vector<EntradaCache> out;
  if (!leer_disco(ruta, [&out](EntradaCache&& e) { out.push_back(std::move(e)); })) out.clear();
  return out;
}

// Writes the file entry by entry into a new private file beside it, which replaces it once
// complete; no more entries than a later start would take back in.
class EscritorDisco {
 public:
  explicit EscritorDisco(fs::path ruta)
      : ruta_(std::move(ruta)), tmp_(ruta_.string() + ".tmp-" + std::to_string(::getpid())) {
    int fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error_ = util::texto_de_error(errno);
      return;
    }
    f_ = ::fdopen(fd, "wb");
    if (!f_) {
      error_ = util::texto_de_error(errno);
      ::close(fd);
      return;
    }
    const char ceros[CABECERA + 4] = {};
    escribir(ceros, sizeof ceros, false);
  }
  ~EscritorDisco() {
    if (f_) std::fclose(f_);
    if (!cerrado_) {
      std::error_code ec;
      fs::remove(tmp_, ec);
    }
  }
  EscritorDisco(const EscritorDisco&) = delete;
  EscritorDisco& operator=(const EscritorDisco&) = delete;

  // False when the entry was left out (the limits are reached).
  bool poner(const EntradaCache& e) {
    const size_t c = COSTE_ENTRADA + e.ruta.size() + e.contenido->bytes;
    if (n_ == MAX_ENTRADAS_DISCO || coste_ + c > LIMITE_CACHE_BYTES) return false;
    coste_ += c;
    ++n_;
    Escritor w;
    w.texto(e.ruta);
    w.i64(e.huella.tamano);
    w.i64(e.huella.mtime_ns);
    w.i64(e.huella.ctime_ns);
    const auto& co = *e.contenido;
    w.u8(co.es_libro ? 1 : 0);
    if (co.es_libro) {
      w.u32(static_cast<uint32_t>(co.filas.size()));
      for (const auto& [fuente, fila] : co.filas) {
        w.texto(fuente);
        w.texto(fila);
      }
    } else {
      w.texto(co.texto);
    }
    escribir(w.datos().data(), w.datos().size(), true);
    return true;
  }

  // Completes the file and puts it in place; the error, or empty.
  std::string cerrar() {
    if (!error_.empty() || !f_) return error_.empty() ? "no se pudo escribir" : error_;
    // The count of entries opens the payload: its checksum goes before the rest's.
    const uint32_t n = n_;
    uint32_t crc = static_cast<uint32_t>(crc32_z(0L, reinterpret_cast<const Bytef*>(&n), 4));
    crc = static_cast<uint32_t>(crc32_combine(crc, crc_, static_cast<z_off_t>(largo_)));
    const uint64_t largo = largo_ + 4;
    char cabecera[CABECERA + 4];
    std::memcpy(cabecera, MAGIA, sizeof(MAGIA));
    std::memcpy(cabecera + sizeof(MAGIA), &largo, 8);
    std::memcpy(cabecera + sizeof(MAGIA) + 8, &crc, 4);
    std::memcpy(cabecera + CABECERA, &n, 4);
    if (std::fflush(f_) != 0 || std::fseek(f_, 0, SEEK_SET) != 0 ||
        std::fwrite(cabecera, 1, sizeof cabecera, f_) != sizeof cabecera || std::fflush(f_) != 0 ||
        ::fsync(::fileno(f_)) != 0)
      error_ = util::texto_de_error(errno);
    if (std::fclose(f_) != 0 && error_.empty()) error_ = util::texto_de_error(errno);
    f_ = nullptr;
    if (!error_.empty()) return error_;
    std::error_code ec;
    fs::rename(tmp_, ruta_, ec);
    if (ec) return ec.message();
    cerrado_ = true;
    return "";
  }

 private:
  void escribir(const char* p, size_t n, bool cuenta) {
    if (!f_ || !error_.empty()) return;
    if (std::fwrite(p, 1, n, f_) != n) {
      error_ = util::texto_de_error(errno);
      return;
    }
    if (!cuenta) return;
    crc_ = static_cast<uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(p), static_cast<z_size_t>(n)));
    largo_ += n;
  }
  fs::path ruta_, tmp_;
  std::FILE* f_ = nullptr;
  std::string error_;
  uint32_t crc_ = 0;
  uint64_t largo_ = 0;  // bytes after the count of entries
  uint32_t n_ = 0;
  size_t coste_ = 0;
  bool cerrado_ = false;
};

// Writes the entries; false on failure (with its line).
bool escribir_disco(const fs::path& ruta, const std::function<void(EscritorDisco&)>& llenar) {
  EscritorDisco w(ruta);
  llenar(w);
  std::string err = w.cerrar();
  if (!err.empty()) {
    util::log("⚠️ No se pudo guardar la caché de textos de los documentos: " + err);
    return false;
  }
  return true;
}

bool sigue_igual(const EntradaCache& e, const fs::path& docs) {
  fs::path p(e.ruta);
  // The folders are compared as paths, without resolving links, so an entry from a subfolder or
  // from another documents folder is dropped. A file that can no longer be examined has no
  // fingerprint and counts as changed.
  if (p.parent_path() != docs) return false;
  auto h = huella_archivo(p);
  return h && *h == e.huella;
}

// ---------------------------------------------------------------------------------
// Memory

class Cache {
 public:
  std::shared_ptr<const ContenidoBuscable> buscar(const std::string& ruta, const Huella& h) {
    std::lock_guard<std::mutex> lk(m_);
    if (!activa_) return nullptr;
    asegurar_disco();
    auto it = mapa_.find(ruta);
    if (it == mapa_.end()) return nullptr;
    if (!(it->second.huella == h)) {
      // The stored content belongs to an earlier state of the file, so it is removed and its bytes
      // are released. The caller is expected to read the file and store the new content.
      quitar(it);
      return nullptr;
    }
    // splice() moves the node to the front without copying it, so the iterator kept in pos stays
    // valid.
    orden_.splice(orden_.begin(), orden_, it->second.pos);
    ++aciertos_;
    return it->second.contenido;
  }

  void guardar(const std::string& ruta, const Huella& h, std::shared_ptr<const ContenidoBuscable> c) {
    std::lock_guard<std::mutex> lk(m_);
    // Entries loaded from disk go through poner() directly and do not set the mark, so merely
    // loading the file does not cause it to be written back.
    if (poner(ruta, h, std::move(c))) sucia_ = true;
  }

  void contar_lectura() {
    std::lock_guard<std::mutex> lk(m_);
    ++lecturas_;
  }

  // (entries of the documents folder, whether the disk copy lacks some of them)
  std::pair<std::vector<EntradaCache>, bool> para_disco(const fs::path& docs) {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<EntradaCache> out;
    bool sucia = sucia_;
    // The mark is cleared under the same lock that takes the snapshot, so a content stored while
    // the file is being written sets it again and goes out with a later save.
    sucia_ = false;
    if (!sucia) return {out, false};
    for (const auto& ruta : orden_) {
      const auto& e = mapa_.at(ruta);
      // The copy shares the contents through their pointers, so serializing can go on after the
      // lock is released, even if an entry is evicted meanwhile.
      if (fs::path(ruta).parent_path() == docs) out.push_back({ruta, e.huella, e.contenido});
    }
    return {out, true};
  }

  // The file beside the index changed: the next search takes in what it holds.
  void disco_reescrito() {
    std::lock_guard<std::mutex> lk(m_);
    // Forgetting the loaded path leaves the map as it is; asegurar_disco() then adds just the
    // paths that memory lacks.
    cargada_de_.clear();
  }

  EstadisticasCache estadisticas() {
    std::lock_guard<std::mutex> lk(m_);
    return {lecturas_, aciertos_, mapa_.size(), bytes_, del_disco_};
  }

  void vaciar() {
    std::lock_guard<std::mutex> lk(m_);
    mapa_.clear();
    orden_.clear();
    bytes_ = lecturas_ = aciertos_ = del_disco_ = 0;
    cargada_de_.clear();
    sucia_ = false;
  }

  void activar(bool a) {
    // vaciar() takes the mutex itself, so it has to finish before the lock below is taken.
    vaciar();
    std::lock_guard<std::mutex> lk(m_);
    activa_ = a;
  }

 private:
  struct Entrada {
    Huella huella;
    std::shared_ptr<const ContenidoBuscable> contenido;
    std::list<std::string>::iterator pos;
  };

  // True when it was kept.
  bool poner(const std::string& ruta, const Huella& h, std::shared_ptr<const ContenidoBuscable> c) {
    // A content larger than a quarter of the limit, 64 MiB of 256, is refused. This also means
    // that the eviction loop below cannot remove the entry just added: it sits at the front, and
    // alone it is within the limit.
    if (!activa_ || c->bytes > LIMITE_CACHE_BYTES / 4) return false;
    if (auto it = mapa_.find(ruta); it != mapa_.end()) quitar(it);
    orden_.push_front(ruta);
    bytes_ += c->bytes;
    mapa_[ruta] = Entrada{h, std::move(c), orden_.begin()};
    while (bytes_ > LIMITE_CACHE_BYTES && !orden_.empty()) quitar(mapa_.find(orden_.back()));
    return true;
  }

  void quitar(std::unordered_map<std::string, Entrada>::iterator it) {
    // The bytes are subtracted and the list node erased first, because both are reached through
    // the map entry that the last line destroys.
    bytes_ -= it->second.contenido->bytes;
    orden_.erase(it->second.pos);
    mapa_.erase(it);
  }

  // Once per start (and per index folder): what the file beside the index holds, under
  // what this process read itself.
  void asegurar_disco() {
    fs::path ruta = ruta_disco();
    if (cargada_de_ == ruta) return;
    // The path is noted before reading, so a missing or unusable file is tried once and not again
    // on every lookup.
    cargada_de_ = ruta;
    for (auto& e : leer_disco(ruta)) {
      if (mapa_.count(e.ruta)) continue;
      if (poner(e.ruta, e.huella, std::move(e.contenido))) ++del_disco_;
    }
  }

  std::mutex m_;
  // Has the same keys as orden_; pos in an entry points to its key in that list.
  std::unordered_map<std::string, Entrada> mapa_;
  std::list<std::string> orden_;  // most recently used first
  size_t bytes_ = 0, lecturas_ = 0, aciertos_ = 0, del_disco_ = 0;
  bool activa_ = true;
  bool sucia_ = false;  // holds contents read since the disk copy was last written
  fs::path cargada_de_;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::shared_ptr<const ContenidoBuscable> buscar_en_cache(const fs::path& ruta, const Huella& h) {
  return cache().buscar(ruta.string(), h);
}

void guardar_en_cache(const fs::path& ruta, const Huella& h, std::shared_ptr<const ContenidoBuscable> contenido) {
  cache().guardar(ruta.string(), h, std::move(contenido));
}

void contar_lectura_cache() { cache().contar_lectura(); }

void guardar_cache_tras_busqueda() {
  // An index operation may be deleting or rewriting the folder: the next search saves.
  std::unique_lock<std::recursive_mutex> lk(mutex_indice(), std::try_to_lock);
  if (!lk.owns_lock()) return;
  std::error_code ec;
  if (!fs::is_directory(RUTA_INDEX(), ec)) return;
  fs::path docs = RUTA_DOCS();
  auto para_disco = cache().para_disco(docs);
  if (!para_disco.second) return;
  const auto& entradas = para_disco.first;
  escribir_disco(ruta_disco(), [&](EscritorDisco& w) {
    for (auto& e : entradas)
      if (sigue_igual(e, docs)) w.poner(e);
  });
}

void guardar_cache_del_indexado(const std::vector<EntradaCache>& leidas) {
  std::lock_guard<std::recursive_mutex> lk(mutex_indice());
  std::error_code ec;
  if (leidas.empty() || !fs::is_directory(RUTA_INDEX(), ec)) return;
  fs::path docs = RUTA_DOCS();
  std::unordered_set<std::string> nuevas;
  for (const auto& e : leidas)
    if (sigue_igual(e, docs)) nuevas.insert(e.ruta);
  auto poner_leidas = [&](EscritorDisco& w) {
    for (const auto& e : leidas)
      if (nuevas.count(e.ruta)) w.poner(e);
  };
  // The entries already on disk go from the old file to the new one one by one, never all
  // held at once; when the old file turns out unusable, the new one holds only those read.
  bool viejo_sano = true;
  bool ok = escribir_disco(ruta_disco(), [&](EscritorDisco& w) {
    poner_leidas(w);
    viejo_sano = leer_disco(ruta_disco(), [&](EntradaCache&& e) {
      if (!nuevas.count(e.ruta) && sigue_igual(e, docs)) w.poner(e);
    });
  });
  if (ok && !viejo_sano) ok = escribir_disco(ruta_disco(), poner_leidas);
  if (ok) cache().disco_reescrito();
}

EstadisticasCache estadisticas_cache() { return cache().estadisticas(); }
void vaciar_cache_textos() { cache().vaciar(); }
void fijar_cache_activa(bool activa) { cache().activar(activa); }

}  // namespace kelo::rag_utils
