// DOCX documents in the documents folder, read as the knowledge base reads them.
#include "comun.h"
#include "paquete.h"
#include "rag_utils/documentos.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& base = fuzz::preparar();
  const auto ruta = base / "documento.docx";
  fuzz::escribir_paquete(ruta, fuzz::como_texto(data, size));
  try {
    rag_utils::extraer_texto_docx(ruta);
  } catch (const std::exception&) {
    // A damaged document is refused with a reason; only a crash or a hang is a fault.
  }
  return 0;
}
