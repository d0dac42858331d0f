// dispositivos_wifi.json, the registry of named Wi-Fi devices and channels: loaded and
// searched by name as the device commands and the connections window do. Nothing is
// switched and nothing is pinged.
#include "comun.h"
#include "wifi_conexiones/dispositivos.h"

using namespace kelo;
using namespace kelo::wifi_conexiones;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  fuzz::escribir(RUTA_DISPOSITIVOS(), fuzz::como_texto(data, size));
  json reg = cargar_registro_dispositivos();
  KELO_FUZZ_EXIGIR(reg.is_object() && reg.contains("devices") && reg["devices"].is_object());
  for (const auto& e : buscar_dispositivos_por_nombre("lámpara de la sala")) KELO_FUZZ_EXIGIR(e.is_object());
  for (const auto& c : buscar_canales_por_nombre("ventilador")) KELO_FUZZ_EXIGIR(c.channel >= 1);
  _nombre_guardado(reg, "192.168.1.20", "aa:bb:cc:dd:ee:ff");
  _nombre_guardado(reg, "192.168.1.20", "");
  _canales_guardados(reg, "192.168.1.20", "aa:bb:cc:dd:ee:ff");
  _canales_guardados(reg, "192.168.1.21", "");
  return 0;
}
