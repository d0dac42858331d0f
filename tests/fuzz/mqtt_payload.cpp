// MQTT command payloads as the broker hands them to the bridge: raw bytes, made valid
// UTF-8 and trimmed, then read as plain text or {"text"/"texto", "mode"/"modo"}. The same
// bytes as a base topic or discovery prefix: one that passes is valid UTF-8 without
// wildcards or control characters, of at most 200 characters.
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

  const std::string tema(fuzz::como_texto(data, size));
  if (devices::_problema_tema(tema).empty()) {
    KELO_FUZZ_EXIGIR(util::utf8_valido(tema) == tema);
    KELO_FUZZ_EXIGIR(tema.find_first_of(std::string("+#\0", 3)) == std::string::npos);
    const std::u32string u = util::a_u32(tema);
    KELO_FUZZ_EXIGIR(u.size() <= devices::MAX_TEMA_MQTT);
    for (char32_t c : u) KELO_FUZZ_EXIGIR(c >= 0x20 && !(c >= 0x7F && c <= 0x9F));
  }
  return 0;
}
