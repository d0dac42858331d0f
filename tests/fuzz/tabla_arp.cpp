// What the system's network programs print: the ARP table ("ip neigh", Windows "arp -a")
// and the machine's addresses ("ip -4 -o addr", Windows "ipconfig").
#include "comun.h"
#include "wifi_conexiones/dispositivos.h"

using namespace kelo;
using wifi_conexiones::DispositivoEscaneado;

namespace {

void revisar(const std::vector<DispositivoEscaneado>& filas) {
  for (const auto& d : filas) {
    KELO_FUZZ_EXIGIR(!d.ip.empty() && !d.mac.empty() && !d.estado.empty());
    for (char c : d.mac) KELO_FUZZ_EXIGIR(!(c >= 'A' && c <= 'Z'));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  std::string_view texto = fuzz::como_texto(data, size);
  revisar(wifi_conexiones::_parse_ip_neigh(texto));
  revisar(wifi_conexiones::_parse_arp_table(texto));
  for (const auto& ip : wifi_conexiones::_ipv4_de_ip_addr(texto)) KELO_FUZZ_EXIGIR(ip.rfind("127.", 0) != 0);
  wifi_conexiones::_ipv4_de_ipconfig(texto);
  return 0;
}
