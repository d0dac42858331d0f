#pragma once
// The searchable contents of the documents (the text of a text-type file, the row texts
// of a workbook), kept in memory by the exact-code search and on disk beside the index,
// keyed by path, size and modification (and change) time, so that an unchanged file is
// neither read nor parsed again, not even after a restart.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rag_utils/libro.h"

namespace kelo::rag_utils {

// What the exact search looks through in one file.
struct ContenidoBuscable {
  bool es_libro = false;
  std::string texto;                                       // text-type files
  std::vector<std::pair<std::string, std::string>> filas;  // workbooks: (source, row text), blank rows left out
  size_t bytes = 0;                                        // what it costs to keep
};

// The rows of a workbook as the exact search sees them, under the source
// "{archivo} (Hoja: {hoja})".
std::shared_ptr<const ContenidoBuscable> contenido_de_libro(const std::string& archivo,
                                                            const std::vector<HojaLibro>& hojas);
std::shared_ptr<const ContenidoBuscable> contenido_de_texto(std::string texto);

// A file's identity for the cache: a file with the same path, size, modification time and
// change time is taken to hold the same content.
struct Huella {
  off_t tamano = 0;
  long long mtime_ns = 0;
  long long ctime_ns = 0;
  bool operator==(const Huella& o) const = default;
};
std::optional<Huella> huella_archivo(const std::filesystem::path& ruta);

// One content read while indexing, to be kept on disk.
struct EntradaCache {
  std::string ruta;  // full path
  Huella huella;
  std::shared_ptr<const ContenidoBuscable> contenido;
};

// The file beside the index that keeps the contents between runs.
inline constexpr const char* ARCHIVO_CACHE_TEXTOS = "textos_extraidos.cache";

// The content cached for the file, or null (a file that changed is forgotten). The first
// call after a start, or after vaciar_cache_textos(), takes in what the file beside the
// index holds.
std::shared_ptr<const ContenidoBuscable> buscar_en_cache(const std::filesystem::path& ruta, const Huella& h);
// Keeps a content just read (it goes to disk with the next guardar_cache_tras_busqueda()).
void guardar_en_cache(const std::filesystem::path& ruta, const Huella& h,
                      std::shared_ptr<const ContenidoBuscable> contenido);
// Counts one file read and parsed.
void contar_lectura_cache();
// Writes the contents of the documents folder held in memory to the file beside the
// index when the search read something new. Never creates the index folder, and leaves it
// alone while an index operation holds it.
void guardar_cache_tras_busqueda();
// After an index preparation: writes the file beside the index with the contents read
// while indexing plus those it already held for files that did not change, dropping the
// files that are no longer documents. Nothing happens when the index folder is absent.
// Failures print a console line and lose nothing else.
void guardar_cache_del_indexado(const std::vector<EntradaCache>& leidas);

// For tests and tools.
struct EstadisticasCache {
  size_t lecturas = 0;  // files read and parsed
  size_t aciertos = 0;  // files served from the cache
  size_t entradas = 0;
  size_t bytes = 0;
  size_t del_disco = 0;  // entries taken from the file beside the index
};
EstadisticasCache estadisticas_cache();
// Forgets everything held in memory, as a restart does (the file on disk stays).
void vaciar_cache_textos();
void fijar_cache_activa(bool activa);

}  // namespace kelo::rag_utils
