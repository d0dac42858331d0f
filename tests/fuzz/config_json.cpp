// config.json as the user may have edited it, read as the program reads it at start-up
// and whenever a setting is needed.
#include "comun.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  fuzz::escribir(core::CONFIG_FILE(), fuzz::como_texto(data, size));
  util::json cfg = core::cargar_config();
  KELO_FUZZ_EXIGIR(cfg.is_object());
  const util::json defecto = core::config_por_defecto();
  for (auto it = defecto.begin(); it != defecto.end(); ++it) {
    KELO_FUZZ_EXIGIR(cfg.contains(it.key()));
    core::cfg_texto(cfg, it.key());
  }
  core::actualizar_ajustes_telegram_desde_config(cfg);
  core::ajustes_telegram();
  return 0;
}
