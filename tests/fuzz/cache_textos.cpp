// faiss_index/textos_extraidos.cache, the texts the exact-code search keeps between runs.
// The first byte chooses whether the rest is the file as it is, or the entries behind a
// header with the right length and checksum (so that the reading of entries is reached).
#include "rag_utils/cache_textos.h"

#include <zlib.h>

#include <cstring>

#include "comun.h"
#include "rag_utils/documentos.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  if (size == 0) return 0;
  std::string archivo;
  std::string_view resto = fuzz::como_texto(data + 1, size - 1);
  if (data[0] & 1) {
    const uint64_t largo = resto.size();
    const auto crc = static_cast<uint32_t>(
        crc32_z(0L, reinterpret_cast<const Bytef*>(resto.data()), static_cast<z_size_t>(resto.size())));
    archivo.assign("KELOTXT1");
    archivo.append(reinterpret_cast<const char*>(&largo), 8);
    archivo.append(reinterpret_cast<const char*>(&crc), 4);
  }
  archivo.append(resto);
  std::filesystem::create_directories(rag_utils::RUTA_INDEX());
  fuzz::escribir(rag_utils::RUTA_INDEX() / rag_utils::ARCHIVO_CACHE_TEXTOS, archivo);
  rag_utils::vaciar_cache_textos();
  // The first lookup takes in the file; nothing in it counts as a file read.
  rag_utils::buscar_en_cache(rag_utils::RUTA_DOCS() / "a.txt", rag_utils::Huella{});
  auto s = rag_utils::estadisticas_cache();
  KELO_FUZZ_EXIGIR(s.entradas <= s.del_disco && s.lecturas == 0);
  return 0;
}
