// registro_docs.json, the modification times of the indexed documents.
#include "comun.h"
#include "rag_utils/documentos.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  fuzz::escribir(rag_utils::RUTA_REGISTRO(), fuzz::como_texto(data, size));
  auto reg = rag_utils::leer_registro();
  KELO_FUZZ_EXIGIR(reg.is_object());
  // Iterating an object yields its values, so `it` is the stored time and not the file name; one
  // number or null stops the run.
  for (auto it = reg.begin(); it != reg.end(); ++it) KELO_FUZZ_EXIGIR(it->is_string());
  return 0;
}
