// config.json as the user may have edited it, read as the program reads it at start-up
// and whenever a setting is needed.
#include "comun.h"
#include "kelo/core/ajustes.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  fuzz::escribir(core::CONFIG_FILE(), fuzz::como_texto(data, size));
  util::json cfg = core::cargar_config();
  KELO_FUZZ_EXIGIR(cfg.is_object());
  const util::json defecto = core::config_por_defecto();
  for (auto it = defecto.begin(); it != defecto.end(); ++it) KELO_FUZZ_EXIGIR(cfg.contains(it.key()));
  // Every typed reading takes whatever the file holds.
  namespace aj = core::ajustes;
  for (const core::AjusteBase* a : aj::todos()) a->texto_de(cfg);
  aj::MQTT_ENABLED.de(cfg);
  const int puerto = aj::MQTT_PORT.de(cfg);
  KELO_FUZZ_EXIGIR(puerto > 0 && puerto < 65536);
  KELO_FUZZ_EXIGIR(!aj::MQTT_BASE_TOPIC.de(cfg).empty());
  aj::TELEGRAM_ALLOWED_CHAT_IDS.de(cfg);
  aj::TELEGRAM_NAME_MAP.de(cfg);
  core::clave_openai(cfg);
  core::actualizar_ajustes_telegram_desde_config(cfg);
  core::ajustes_telegram();
  return 0;
}
