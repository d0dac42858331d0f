// The announce datagram a Wi-Fi device broadcasts: "kelo-announce|<ip>|<name>[|<mac>...]".
#include "comun.h"
#include "wifi_conexiones/dispositivos.h"

using namespace kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  auto a = wifi_conexiones::_parse_announce(fuzz::como_texto(data, size));
  if (a.valido()) {
    KELO_FUZZ_EXIGIR(wifi_conexiones::_es_ipv4_valida(a.ip));
  } else {
    // A rejected datagram must compare equal to a default Anuncio, so a parse that fails midway
    // may not leave behind fields it had already filled.
    KELO_FUZZ_EXIGIR(a == wifi_conexiones::Anuncio{});
  }
  return 0;
}
