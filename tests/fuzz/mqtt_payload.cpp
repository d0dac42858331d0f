// MQTT command payloads as the broker hands them to the bridge: raw bytes, made valid
// UTF-8 and trimmed, then read as plain text or {"text"/"texto", "mode"/"modo"}.
#include "comun.h"
#include "kelo/devices/mqtt_puente.h"
#include "util/texto.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  std::string texto = util::trim(util::utf8_valido(fuzz::como_texto(data, size)));
  auto [t, modo] = devices::_parse_mqtt_payload(texto);
  // A request is never empty, and a mode never comes without a request.
  KELO_FUZZ_EXIGIR(!t || !t->empty());
  KELO_FUZZ_EXIGIR(t || !modo);
  KELO_FUZZ_EXIGIR(!modo || !modo->empty());
  return 0;
}
