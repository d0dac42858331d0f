// memoria_kelo.json, the long-term memory: loaded, shown to the model and merged with changes.
#include "comun.h"
#include "kelo/conversation/memoria.h"
#include "util/rutas.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  fuzz::escribir(util::BASE_DIR() / "memoria_kelo.json", fuzz::como_texto(data, size));
  util::json m = conversation::cargar_memoria();
  KELO_FUZZ_EXIGIR(m.is_object());
  conversation::formatear_memoria_para_prompt(m);
  util::json base = conversation::memoria_por_defecto();
  conversation::fusionar_memorias(base, m);
  return 0;
}
