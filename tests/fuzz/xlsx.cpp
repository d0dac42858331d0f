// XLSX workbooks in the documents folder, read as the knowledge base reads them.
#include "comun.h"
#include "paquete.h"
#include "rag_utils/documentos.h"
#include "rag_utils/libro.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& base = fuzz::preparar();
  const auto ruta = base / "libro.xlsx";
  fuzz::escribir_paquete(ruta, fuzz::como_texto(data, size));
  try {
    for (const auto& h : rag_utils::leer_libro(ruta)) {
      // Every row of a sheet has the same number of cells.
      for (const auto& f : h.filas) KELO_FUZZ_EXIGIR(f.size() == h.filas.front().size());
    }
  } catch (const rag_utils::ErrorLibro&) {
  }
  rag_utils::extraer_texto_excel(ruta);
  return 0;
}
