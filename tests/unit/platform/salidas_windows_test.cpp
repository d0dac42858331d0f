// The readers of the Windows network commands' output, on listings written after the
// commands' documented layout in the English and the Spanish editions. Built into the
// Linux suite and into the Windows programs run under Wine.
#include "platform/salidas_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo::platform {
namespace {

TEST(Ipv4, OnlyFourDecimalPartsUpTo255) {
  // In 1..2.3 the count of parts is right, four, but the second is empty, which catches a reader
  // that merely counts dots.
  const std::vector<std::pair<std::string, bool>> casos = {
      {"192.168.1.23", true}, {"0.0.0.0", true},  {"255.255.255.255", true}, {"256.1.1.1", false}, {"1.2.3", false},
      {"1.2.3.4.5", false},   {"1..2.3", false},  {"1.2.3.4 ", false},       {"", false},          {"01.2.3.4", true},
      {"1.2.3.1000", false},  {"a.b.c.d", false},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(es_ipv4(texto), esperado) << texto;
}

// The result has one entry for an IPv4 address line, in listing order, with the adapter heading
// above it minus the final colon. A mask belongs to the address just before it, and gateways, DNS
// servers and IPv6 addresses give no entry.
TEST(Ipconfig, AddressesWithTheirMasksInBothEditions) {
  struct Caso {
    const char* nombre;
    std::string texto;
    // An expected entry holds the adapter heading, the address and the mask, in that order; the
    // mask stays empty when the listing gives none for that address.
    std::vector<DireccionIpconfig> esperado;
  };
  const std::vector<Caso> casos = {
      {"english",
       "\r\nWindows IP Configuration\r\n\r\n\r\n"
       "Ethernet adapter Ethernet:\r\n\r\n"
       "   Connection-specific DNS Suffix  . : home\r\n"
       "   Link-local IPv6 Address . . . . . : fe80::1c2d:3e4f:5a6b:7c8d%12\r\n"
       "   IPv4 Address. . . . . . . . . . . : 192.168.1.23\r\n"
       "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
       "   Default Gateway . . . . . . . . . : fe80::1%12\r\n"
       "                                       192.168.1.1\r\n\r\n"
       "Wireless LAN adapter Wi-Fi:\r\n\r\n"
       "   Media State . . . . . . . . . . . : Media disconnected\r\n"
       "   Connection-specific DNS Suffix  . : \r\n\r\n"
       "Ethernet adapter vEthernet (WSL):\r\n\r\n"
       "   IPv4 Address. . . . . . . . . . . : 172.28.16.1(Preferred) \r\n"
       "   Subnet Mask . . . . . . . . . . . : 255.255.240.0\r\n",
       {{"Ethernet adapter Ethernet", "192.168.1.23", "255.255.255.0"},
        {"Ethernet adapter vEthernet (WSL)", "172.28.16.1", "255.255.240.0"}}},
      {"spanish",
       "Configuración IP de Windows\r\n\r\n"
       "Adaptador de LAN inalámbrica Wi-Fi:\r\n\r\n"
       "   Sufijo DNS específico para la conexión. . : home\r\n"
       "   Vínculo: dirección IPv6 local. . . : fe80::aa:bb%7\r\n"
       "   Dirección IPv4. . . . . . . . . . . . . . : 10.0.0.5(Preferido)\r\n"
       "   Máscara de subred . . . . . . . . . . . . : 255.255.0.0\r\n"
       "   Puerta de enlace predeterminada . . . . . : 10.0.0.1\r\n\r\n"
       "Adaptador de Ethernet Ethernet:\r\n\r\n"
       "   Estado de los medios. . . . . . . . . . . : medios desconectados\r\n",
       {{"Adaptador de LAN inalámbrica Wi-Fi", "10.0.0.5", "255.255.0.0"}}},
      // The same Spanish labels as the console's code page 850 writes them (accents as
      // single bytes that are not UTF-8), and an older edition's "IP Address" label.
      {"code page 850 and older labels",
       "Adaptador de Ethernet Ethernet:\r\n"
       "   Direcci\xa2n IPv4. . . . . . . . . . . . . . : 192.168.0.7\r\n"
       "   M\xa0scara de subred . . . . . . . . . . . . : 255.255.255.0\r\n"
       "Ethernet adapter Local Area Connection:\r\n"
       "        IP Address. . . . . . . . . . . . : 192.168.5.9\r\n"
       "        Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
       "        Default Gateway . . . . . . . . . : 192.168.5.1\r\n"
       "        DNS Servers . . . . . . . . . . . : 8.8.8.8\r\n",
       {{"Adaptador de Ethernet Ethernet", "192.168.0.7", "255.255.255.0"},
        {"Ethernet adapter Local Area Connection", "192.168.5.9", "255.255.255.0"}}},
      {"autoconfiguration and several addresses on one adapter",
       "Ethernet adapter Ethernet 2:\n"
       "   Autoconfiguration IPv4 Address. . : 169.254.10.20(Preferred)\n"
       "   Subnet Mask . . . . . . . . . . . : 255.255.0.0\n"
       "   IPv4 Address. . . . . . . . . . . : 192.168.2.10(Duplicate)\n"
       "   IPv4 Address. . . . . . . . . . . : 192.168.3.10\n"
       "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\n",
       {{"Ethernet adapter Ethernet 2", "169.254.10.20", "255.255.0.0"},
        {"Ethernet adapter Ethernet 2", "192.168.2.10", ""},
        {"Ethernet adapter Ethernet 2", "192.168.3.10", "255.255.255.0"}}},
      {"nothing to read", "", {}},
      {"not an ipconfig listing", "Access is denied.\r\n", {}},
  };
  // Comparing whole vectors checks the number and order of entries too, so an extra address fails
  // as surely as a missing one. Text without adapters gives an empty vector, not an error.
  for (const auto& c : casos) EXPECT_EQ(leer_ipconfig(c.texto), c.esperado) << c.nombre;
}

// The address in an interface heading is carried onto the rows below it until the next heading,
// which is why both editions can sit in one text: rows after the Interfaz line belong to 10.0.0.5.
TEST(ArpWindows, RowsOfEveryInterfaceInBothEditions) {
  const std::string texto =
      "\r\nInterface: 192.168.1.23 --- 0xb\r\n"
      "  Internet Address      Physical Address      Type\r\n"
      "  192.168.1.1           00-1a-2b-3c-4d-5e     dynamic   \r\n"
      "  192.168.1.50          AA-BB-CC-DD-EE-FF     dynamic   \r\n"
      "  192.168.1.255         ff-ff-ff-ff-ff-ff     static    \r\n"
      "\r\nInterfaz: 10.0.0.5 --- 0x9\r\n"
      "  Dirección de Internet          Dirección física      Tipo\r\n"
      "  10.0.0.1              00-11-22-33-44-55     dinámico  \r\n"
      "  10.0.0.9              00-11                 dinámico  \r\n"
      "  10.0.0.10             00-11-22-33-44-66     est\xa0tico  \r\n"
      "  224.0.0.22            01-00-5e-00-00-16     estático  \r\n";
  const std::vector<EntradaArp> esperado = {
      {"192.168.1.23", "192.168.1.1", "00:1a:2b:3c:4d:5e", true},
      {"192.168.1.23", "192.168.1.50", "aa:bb:cc:dd:ee:ff", true},
      {"192.168.1.23", "192.168.1.255", "ff:ff:ff:ff:ff:ff", false},
      {"10.0.0.5", "10.0.0.1", "00:11:22:33:44:55", true},
      {"10.0.0.5", "10.0.0.10", "00:11:22:33:44:66", false},
      {"10.0.0.5", "224.0.0.22", "01:00:5e:00:00:16", false},
  };
  EXPECT_EQ(leer_arp_windows(texto), esperado);
  for (const char* vacio : {"", "No ARP Entries Found.\r\n", "No se encontraron entradas ARP.\r\n"}) {
    EXPECT_TRUE(leer_arp_windows(vacio).empty()) << vacio;
  }
}

// A reply counts when its line reports an echo, not because it begins with Reply from or the
// statistics say Received = 1: the English unreachable listing has both and must give 0.
TEST(PingWindows, OnlyEchoRepliesCountInBothEditions) {
  struct Caso {
    const char* nombre;
    std::string texto;
    int respuestas;
    std::string desde;
    // Optional values keep a time of 0, the reading of tiempo<1m, apart from no time at all when
    // nothing replied.
    std::optional<int> tiempo, ttl;
  };
  const std::vector<Caso> casos = {
      {"english reply",
       "\r\nPinging 192.168.1.1 with 32 bytes of data:\r\n"
       "Reply from 192.168.1.1: bytes=32 time=3ms TTL=64\r\n\r\n"
       "Ping statistics for 192.168.1.1:\r\n"
       "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n"
       "Approximate round trip times in milli-seconds:\r\n"
       "    Minimum = 3ms, Maximum = 3ms, Average = 3ms\r\n",
       1, "192.168.1.1", 3, 64},
      {"spanish reply under a millisecond",
       "\r\nHaciendo ping a 192.168.1.1 con 32 bytes de datos:\r\n"
       "Respuesta desde 192.168.1.1: bytes=32 tiempo<1m TTL=128\r\n\r\n"
       "Estadísticas de ping para 192.168.1.1:\r\n"
       "    Paquetes: enviados = 1, recibidos = 1, perdidos = 0\r\n"
       "    (0% perdidos),\r\n",
       1, "192.168.1.1", 0, 128},
      // The local machine answers for an address nobody has: a "reply", counted as
      // received by the statistics, without an echo.
      {"english unreachable",
       "Pinging 192.168.1.77 with 32 bytes of data:\r\n"
       "Reply from 192.168.1.23: Destination host unreachable.\r\n\r\n"
       "Ping statistics for 192.168.1.77:\r\n"
       "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n",
       0, "", std::nullopt, std::nullopt},
      {"spanish unreachable",
       "Haciendo ping a 192.168.1.77 con 32 bytes de datos:\r\n"
       "Respuesta desde 192.168.1.23: Host de destino inaccesible.\r\n\r\n"
       "Estadísticas de ping para 192.168.1.77:\r\n"
       "    Paquetes: enviados = 1, recibidos = 1, perdidos = 0\r\n",
       0, "", std::nullopt, std::nullopt},
      {"english time-out",
       "Pinging 10.0.0.99 with 32 bytes of data:\r\nRequest timed out.\r\n\r\n"
       "    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss),\r\n",
       0, "", std::nullopt, std::nullopt},
      {"spanish time-out",
       "Haciendo ping a 10.0.0.99 con 32 bytes de datos:\r\nTiempo de espera agotado para esta solicitud.\r\n", 0, "",
       std::nullopt, std::nullopt},
      {"several replies: the first one is described",
       "Reply from 10.0.0.1: bytes=32 time=12ms TTL=255\nReply from 10.0.0.1: bytes=32 time=4ms TTL=255\n", 2,
       "10.0.0.1", 12, 255},
      {"unknown host", "Ping request could not find host kelo.invalid. Please check the name and try again.\r\n", 0, "",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : casos) {
    ResultadoPing r = leer_ping_windows(c.texto);
    EXPECT_EQ(r.respuestas, c.respuestas) << c.nombre;
    // respondio() has to agree with the count, so an unreachable listing that gives 0 replies also
    // says false.
    EXPECT_EQ(r.respondio(), c.respuestas > 0) << c.nombre;
    EXPECT_EQ(r.desde, c.desde) << c.nombre;
    EXPECT_EQ(r.tiempo_ms, c.tiempo) << c.nombre;
    EXPECT_EQ(r.ttl, c.ttl) << c.nombre;
  }
}

}  // namespace
}  // namespace kelo::platform
