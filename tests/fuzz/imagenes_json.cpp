// imagenes_kelo.json, the index of the photos received over Telegram: loaded and searched
// as a request for a related image does.
#include "comun.h"
#include "kelo/core/estado.h"
#include "kelo/telegram/imagenes.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  fuzz::escribir(core::RUTA_INDICE_IMAGENES(), fuzz::como_texto(data, size));
  util::json indice = telegram::_cargar_indice_imagenes();
  KELO_FUZZ_EXIGIR(indice.is_array());
  for (const auto& e : telegram::buscar_imagenes_relacionadas("muéstrame la foto del perro en la playa"))
    KELO_FUZZ_EXIGIR(e.is_object() && e["descripcion"].is_string());
  return 0;
}
