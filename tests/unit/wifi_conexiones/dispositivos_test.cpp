// Wi-Fi device registry, name and channel lookups, ARP and announce parsing, and the
// scan through the system's network commands (fake ping and ip first in PATH).
#include "wifi_conexiones/dispositivos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "support/archivos.h"
#include "support/estado_base.h"
#include "support/programas.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::wifi_conexiones {
namespace {

namespace fs = std::filesystem;

using test::escribir;
using test::leer;

// Reduces lookup results to their names, in result order, so a case can compare plain lists. An
// entry with no "name" key appears as "<sin nombre>" instead of dropping out, which keeps the
// count honest.
std::vector<std::string> nombres(const std::vector<json>& entradas) {
  std::vector<std::string> out;
  for (const auto& e : entradas) out.push_back(e.value("name", std::string("<sin nombre>")));
  return out;
}

// Registry tests pass only the inner devices map to registrar(), which wraps it under "devices"
// and writes it where the loader reads. A test that never calls it starts with no registry file.
class Registro : public test::PruebaBase {
 protected:
  Registro() : PruebaBase("kelo-wifi") {}
  void registrar(const json& devices) { escribir(RUTA_DISPOSITIVOS(), util::dump_python({{"devices", devices}}, 2)); }
};

TEST(EsIpv4Valida, Table) {
  const std::vector<std::pair<std::string, bool>> casos = {
      {"192.168.1.20", true}, {"0.0.0.0", true},      {"255.255.255.255", true},
      {"01.2.3.4", true},     {"256.1.1.1", false},   {"1.2.3", false},
      {"1.2.3.4.5", false},   {"01234.1.1.1", false}, {"1.2.3.4\n", false},
      {" 1.2.3.4", false},    {"1.2.3.", false},      {"a.b.c.d", false},
      {"1..2.3", false},      {"١.٢.٣.٤", false},     {"", false},
      {"1.2.3.-4", false},
  };
  // The quotes in the message make blanks, newlines and the empty string visible when a case
  // fails.
  for (const auto& [ip, ok] : casos) EXPECT_EQ(_es_ipv4_valida(ip), ok) << "'" << ip << "'";
}

TEST(ParseAnnounce, Table) {
  const std::vector<std::pair<std::string, Anuncio>> casos = {
      {"kelo-announce|192.168.1.50|Lampara sala|AA:BB:CC:DD:EE:FF",
       {"192.168.1.50", "Lampara sala", "AA:BB:CC:DD:EE:FF"}},
      {"   kelo-announce| 192.168.1.51 | Relé patio |  \n", {"192.168.1.51", "Relé patio", ""}},
      {"kelo-announce|192.168.1.52|", {"192.168.1.52", "", ""}},
      {"kelo-announce|192.168.1.53|x|aa:bb|extra|mas", {"192.168.1.53", "x", "aa:bb"}},
      {"kelo-announce|192.168.1.54|Caf\xff\xfe\xc3\xa9", {"192.168.1.54", "Café", ""}},  // bad bytes dropped
      {"kelo-announce|192.168.1.50", {}},
      {"kelo-announce|999.1.1.1|x", {}},
      {"KELO-ANNOUNCE|192.168.1.50|x", {}},
      {"hola|192.168.1.50|x", {}},
      {"", {}},
  };
  for (const auto& [datos, esperado] : casos) EXPECT_EQ(_parse_announce(datos), esperado) << datos;
  // The table compares rejected input with a default Anuncio; this also checks that such a result
  // reports itself as not valid.
  EXPECT_FALSE(_parse_announce("kelo-announce|1.2.3|x").valido());
}

// Rows are recognised by their shape, not by the headings, so both languages go through the same
// parser. The MAC is lowercased and its dashes become colons, but the type stays as printed, so
// "dinámico" is not translated.
TEST(ParseArpTable, WindowsListingsInEnglishAndSpanish) {
  const std::string texto =
      "\r\nInterface: 192.168.1.23 --- 0x7\r\n"
      "  Internet Address      Physical Address      Type\r\n"
      "  192.168.1.1           00-1a-2b-3c-4d-5e     dynamic   \r\n"
      "  192.168.1.50          AA-BB-CC-DD-EE-FF     dynamic   \r\n"
      "  192.168.1.255         ff-ff-ff-ff-ff-ff     static    \r\n"
      "  224.0.0.22            01-00-5e-00-00-16     static    \r\n"
      "\r\nInterfaz: 10.0.0.5 --- 0x9\r\n"
      "  Dirección de Internet          Dirección física      Tipo\r\n"
      "  10.0.0.1              00-11-22-33-44-55     dinámico  \r\n"
      "  192.168.1.1           00-1a-2b-3c-4d-5e     dinámico  \r\n"
      "  10.0.0.9              00-11                 dinámico  \r\n";
  std::vector<DispositivoEscaneado> esperado = {
      {"192.168.1.1", "00:1a:2b:3c:4d:5e", "dynamic"},  {"192.168.1.50", "aa:bb:cc:dd:ee:ff", "dynamic"},
      {"192.168.1.255", "ff:ff:ff:ff:ff:ff", "static"}, {"224.0.0.22", "01:00:5e:00:00:16", "static"},
      {"10.0.0.1", "00:11:22:33:44:55", "dinámico"},
  };
  EXPECT_EQ(_parse_arp_table(texto), esperado);
  EXPECT_TRUE(_parse_arp_table("").empty());
}

TEST(ParseIpNeigh, EntriesWithAMac) {
  const std::string texto =
      "192.168.1.1 dev wlan0 lladdr 00:1a:2b:3c:4d:5e REACHABLE\n"
      "192.168.1.7 dev wlan0 FAILED\n"
      "192.168.1.9 dev wlan0 lladdr AA:BB:CC:DD:EE:01 router STALE\n"
      "192.168.1.9 dev wlan0 lladdr AA:BB:CC:DD:EE:01 router STALE\n"
      "fe80::1 dev wlan0 lladdr 00:1a:2b:3c:4d:5e router STALE\n"
      "10.0.0.2 dev eth0 lladdr 00:11:22:33:44:55 PERMANENT  \n";
  std::vector<DispositivoEscaneado> esperado = {
      {"192.168.1.1", "00:1a:2b:3c:4d:5e", "reachable"},
      {"192.168.1.9", "aa:bb:cc:dd:ee:01", "stale"},
      {"10.0.0.2", "00:11:22:33:44:55", "permanent"},
  };
  EXPECT_EQ(_parse_ip_neigh(texto), esperado);
}

TEST(DireccionesLocales, IpconfigAndIpAddr) {
  const std::string ipconfig =
      "Windows IP Configuration\r\n\r\nEthernet adapter Ethernet:\r\n"
      "   IPv4 Address. . . . . . . . . . . : 192.168.1.23(Preferred) \r\n"
      "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
      "Adaptador de LAN inalámbrica Wi-Fi:\r\n"
      "   Dirección IPv4. . . . . . . . . . . . . . : 10.0.0.5(Preferido)\r\n";
  // The address line is found under its English and its Spanish label, the "(Preferred)" suffix is
  // cut off, and the subnet mask is not mistaken for an address.
  EXPECT_EQ(_ipv4_de_ipconfig(ipconfig), (std::vector<std::string>{"192.168.1.23", "10.0.0.5"}));
  const std::string ip_addr =
      "1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever preferred_lft forever\n"
      "2: eth0    inet 192.168.1.23/24 brd 192.168.1.255 scope global dynamic eth0\\       valid_lft 86000sec\n"
      "3: wlan0    inet 10.0.0.5/16 brd 10.0.255.255 scope global wlan0\\       valid_lft forever\n";
  // Loopback is left out, the prefix length after the slash is removed, and the brd address on the
  // same line is not collected.
  EXPECT_EQ(_ipv4_de_ip_addr(ip_addr), (std::vector<std::string>{"192.168.1.23", "10.0.0.5"}));
}

TEST_F(Registro, LoadIsEmptyForMissingOrBrokenFiles) {
  json vacio = {{"devices", json::object()}};
  EXPECT_EQ(cargar_registro_dispositivos(), vacio);
  // In order: text that does not parse, a top level that is not an object, "devices" that is not
  // an object, "devices" absent, and an empty file. All of them load as an empty registry instead
  // of throwing.
  for (const char* t : {"{no es json", "[1, 2]", "{\"devices\": [1]}", "{\"otra\": {}}", ""}) {
    escribir(RUTA_DISPOSITIVOS(), t);
    EXPECT_EQ(cargar_registro_dispositivos(), vacio) << t;
  }
  // Only "devices" survives loading; other top-level keys such as "version" are discarded.
  escribir(RUTA_DISPOSITIVOS(), R"({"version": 3, "devices": {"aa": {"name": "x", "ip": "1.2.3.4", "mac": "aa"}}})");
  EXPECT_EQ(cargar_registro_dispositivos(),
            json::parse(R"({"devices": {"aa": {"name": "x", "ip": "1.2.3.4", "mac": "aa"}}})"));
}

// The comparison is byte for byte, so it also fixes the key order (name, ip, mac, channels, as
// inserted), the lack of a final newline, and the dropping of the extra key "otra".
TEST_F(Registro, SaveWritesTwoSpaceIndentAndKeepsNonAscii) {
  json data = json::parse(R"({"otra": 1, "devices": {"aa:bb:cc:dd:ee:ff": {"name": "Lámpara sala",
      "ip": "192.168.1.50", "mac": "aa:bb:cc:dd:ee:ff", "channels": ["luz", "ventilador"]}}})");
  guardar_registro_dispositivos(data);
  EXPECT_EQ(leer(RUTA_DISPOSITIVOS()),
            "{\n"
            "  \"devices\": {\n"
            "    \"aa:bb:cc:dd:ee:ff\": {\n"
            "      \"name\": \"Lámpara sala\",\n"
            "      \"ip\": \"192.168.1.50\",\n"
            "      \"mac\": \"aa:bb:cc:dd:ee:ff\",\n"
            "      \"channels\": [\n"
            "        \"luz\",\n"
            "        \"ventilador\"\n"
            "      ]\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(cargar_registro_dispositivos()["devices"], data["devices"]);
}

TEST_F(Registro, SavingOverABrokenFileKeepsItAside) {
  // JSON cut off in the middle, as an interrupted write would leave it.
  escribir(RUTA_DISPOSITIVOS(), "{\"devices\": {\"aa\": {\"name\": \"lampara\"");
  guardar_registro_dispositivos(json{{"devices", json::object()}});
  int apartados = 0;
  // Only the start of the set-aside file's name is fixed here, so the folder is scanned for it.
  // The count must be exactly one, and the copy must hold the damaged text unchanged.
  for (const auto& e : fs::directory_iterator(base()))
    if (util::empieza_con(e.path().filename().string(), "dispositivos_wifi.json.bad-")) {
      ++apartados;
      EXPECT_EQ(leer(e.path()), "{\"devices\": {\"aa\": {\"name\": \"lampara\"");
    }
  EXPECT_EQ(apartados, 1);
  EXPECT_EQ(cargar_registro_dispositivos(), (json{{"devices", json::object()}}));
}

// An exact match, after normalising case and blanks, hides the partial ones: "Sala" returns just
// "sala" although two other names contain it. Without an exact match, containment works in both
// directions: "lampara" is found inside longer names, and "la lampara sala de arriba" contains
// both "sala" and "lampara sala". Results carry the name as stored, and a blank query finds
// nothing.
TEST_F(Registro, NameLookups) {
  registrar(json::parse(R"({
    "m1": {"name": "sala", "ip": "192.168.1.10", "mac": "m1"},
    "m2": {"name": "Sala  Grande", "ip": "192.168.1.11", "mac": "m2"},
    "m3": {"name": "lampara sala", "ip": "192.168.1.12", "mac": "m3"},
    "m4": {"name": "lampara cocina", "ip": "192.168.1.13", "mac": "m4"},
    "m5": {"name": "lámpara patio", "ip": "192.168.1.14", "mac": "m5"},
    "m6": {"name": "luz.", "ip": "192.168.1.15", "mac": "m6"}
  })"));
  const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
      {"Sala", {"sala"}},                                       // exact match only
      {"  SALA   grande ", {"Sala  Grande"}},                   // blanks and case normalised
      {"lampara", {"lampara sala", "lampara cocina"}},          // partial, registry order
      {"lámpara", {"lámpara patio"}},                           // no accent folding
      {"la lampara sala de arriba", {"sala", "lampara sala"}},  // names contained in the wanted one
      {"luz", {"luz."}},
      {"   ", {}},
      {"tele", {}},
  };
  for (const auto& [buscado, esperado] : casos)
    EXPECT_EQ(nombres(buscar_dispositivos_por_nombre(buscado)), esperado) << buscado;
}

// The empty string is contained in any text, so with two-way containment an empty or absent name
// would match every query unless such devices are skipped.
TEST_F(Registro, AnUnnamedDeviceIsNotFoundByOtherNames) {
  registrar(json::parse(R"({
    "m1": {"name": "", "ip": "192.168.1.10", "mac": "m1"},
    "m2": {"ip": "192.168.1.11", "mac": "m2"},
    "m3": {"name": "lampara sala", "ip": "192.168.1.12", "mac": "m3"}
  })"));
  EXPECT_EQ(nombres(buscar_dispositivos_por_nombre("tele")), std::vector<std::string>{});
  EXPECT_EQ(nombres(buscar_dispositivos_por_nombre("lampara")), std::vector<std::string>{"lampara sala"});
}

TEST_F(Registro, ChannelLookups) {
  registrar(json::parse(R"({
    "m1": {"name": "rele 1", "ip": "192.168.1.10", "mac": "m1", "channels": ["luz", "", "ventilador", 7]},
    "m2": {"name": "rele 2", "ip": "192.168.1.11", "mac": "m2", "channels": ["  Luz Patio "]},
    "m3": {"name": "sin canales", "ip": "192.168.1.12", "mac": "m3"},
    "m4": {"name": "canales raros", "ip": "192.168.1.13", "mac": "m4", "channels": "luz"}
  })"));
  // Channel numbers count from 1 over the stored list, blanks included: in ["luz", "",
  // "ventilador", 7] the blank keeps place 2, so "ventilador" is 3. Dropping blanks before
  // counting would point to the wrong channel.
  auto v = buscar_canales_por_nombre("ventilador");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].channel, 3);
  EXPECT_EQ(v[0].channel_name, "ventilador");
  EXPECT_EQ(v[0].device["name"], "rele 1");

  // Unlike the device lookup, an exact match does not hide partial ones: "luz" returns both "luz"
  // and "  Luz Patio ". The fourth device adds nothing because its "channels" is a string, not a
  // list.
  auto luz = buscar_canales_por_nombre("luz");
  ASSERT_EQ(luz.size(), 2u);
  EXPECT_EQ(luz[0].channel, 1);
  EXPECT_EQ(luz[1].channel_name, "  Luz Patio ");  // as stored
  EXPECT_EQ(luz[1].device["name"], "rele 2");

  // A channel stored as a number is compared by its text, so 7 is found as "7" in place 4.
  auto siete = buscar_canales_por_nombre("7");
  ASSERT_EQ(siete.size(), 1u);
  EXPECT_EQ(siete[0].channel, 4);
  EXPECT_TRUE(buscar_canales_por_nombre(" ").empty());
  EXPECT_TRUE(buscar_canales_por_nombre("bomba").empty());
}

TEST(NombreYCanalesGuardados, ByMacThenByAddress) {
  json reg = json::parse(R"({"devices": {
    "aa:bb:cc:dd:ee:ff": {"name": "lampara", "ip": "192.168.1.50", "mac": "aa:bb:cc:dd:ee:ff",
                          "channels": [" luz ", "", 5, null]},
    "192.168.1.60": {"name": "sin mac", "ip": "192.168.1.60", "mac": ""},
    "11:22": {"ip": "192.168.1.70", "mac": "11:22"},
    "33:44": {"name": "otro", "ip": "192.168.1.70", "mac": "33:44", "channels": ["a"]}
  }})");
  EXPECT_EQ(_nombre_guardado(reg, "192.168.1.50", "aa:bb:cc:dd:ee:ff"), "lampara");
  EXPECT_EQ(_nombre_guardado(reg, "192.168.1.60", ""), "sin mac");
  EXPECT_EQ(_nombre_guardado(reg, "192.168.1.50", "00:00:00:00:00:00"), "lampara");  // new MAC, same address
  // A match by key settles the lookup even without a name: "otro", which has the same address, is
  // not borrowed.
  EXPECT_EQ(_nombre_guardado(reg, "192.168.1.70", "11:22"), "");                     // entry by key has no name
  EXPECT_EQ(_nombre_guardado(reg, "192.168.1.99", "99:99"), "");
  EXPECT_EQ(_nombre_guardado(reg, "", ""), "");

  // Names are trimmed, blanks and null are dropped, and the number 5 becomes "5". The result is
  // therefore compacted, and a position in it is not a channel number as in the channel lookup.
  EXPECT_EQ(_canales_guardados(reg, "192.168.1.50", "aa:bb:cc:dd:ee:ff"), (std::vector<std::string>{"luz", "5"}));
  // The entry by key has no channels: the first entry with that address is asked.
  EXPECT_EQ(_canales_guardados(reg, "192.168.1.70", "11:22"), (std::vector<std::string>{}));
  EXPECT_EQ(_canales_guardados(reg, "192.168.1.50", "no:es"), (std::vector<std::string>{"luz", "5"}));
  EXPECT_TRUE(_canales_guardados(reg, "192.168.1.99", "").empty());
}

// The scan runs the fake ping and ip of the test fixtures; nothing leaves the machine.
class Escaneo : public Registro {
 protected:
  void SetUp() override {
    fake_ = base() / "_fakebin";
    fs::create_directories(fake_);
    setenv("KELO_FAKEBIN_LOG", (fake_ / "calls.log").c_str(), 1);
    setenv("KELO_FAKEBIN_DIR", fake_.c_str(), 1);
    // PATH is saved before it is changed, because TearDown puts this value back. The fallback
    // keeps path_ usable if the variable is not set.
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (test::ruta_fakebin().string() + ":" + path_).c_str(), 1);
    // If a real program were found first, the tests would send real pings. A fatal failure here
    // skips the test body, while TearDown still runs and restores PATH.
    for (const char* prog : {"ping", "ip", "arp"})
      ASSERT_EQ(util::buscar_en_path(prog), test::ruta_fakebin() / prog) << "the fake " << prog << " must come first";
  }
  void TearDown() override { setenv("PATH", path_.c_str(), 1); }

  // Each log line is the program's name followed by its arguments, separated by tabs. Including
  // the tab in the prefix stops "ip" from matching a longer program name. Lines come back in the
  // order they were logged.
  std::vector<std::string> llamadas(const std::string& prog) {
    std::vector<std::string> out;
    for (const auto& l : util::dividir(leer(fake_ / "calls.log"), "\n"))
      if (util::empieza_con(l, prog + "\t")) out.push_back(l);
    return out;
  }

  fs::path fake_;
  std::string path_;
};

TEST_F(Escaneo, WarmUpPingsEveryTargetOnceThenReadsTheTable) {
  // The fake "ip" prints the same text for "ip -4 -o addr" and "ip -4 neigh".
  escribir(fake_ / "ip.out",
           "1: lo    inet 127.0.0.1/8 scope host lo\n"
           "2: eth0    inet 192.168.1.23/24 brd 192.168.1.255 scope global eth0\n"
           "3: eth1    inet 192.168.1.24/24 brd 192.168.1.255 scope global eth1\n"
           "4: wlan0    inet 10.0.0.5/16 brd 10.0.255.255 scope global wlan0\n"
           "192.168.1.1 dev eth0 lladdr 00:1a:2b:3c:4d:5e REACHABLE\n"
           "192.168.1.50 dev eth0 lladdr AA:BB:CC:DD:EE:FF STALE\n");
  registrar(json::parse(R"({
    "aa:bb:cc:dd:ee:ff": {"name": "lampara", "ip": "192.168.1.50", "mac": "aa:bb:cc:dd:ee:ff"},
    "m2": {"name": "otra", "ip": "192.168.1.1", "mac": "m2"},
    "m3": {"name": "rota", "ip": "192.168.1.300", "mac": "m3"},
    "m4": {"name": "sin ip", "mac": "m4"}
  })"));
  auto dispositivos = scan_devices();
  std::vector<DispositivoEscaneado> esperado = {{"192.168.1.1", "00:1a:2b:3c:4d:5e", "reachable"},
                                                {"192.168.1.50", "aa:bb:cc:dd:ee:ff", "stale"}};
  EXPECT_EQ(dispositivos, esperado);

  // A multiset leaves the order of the pings open but still shows a target pinged twice, which a
  // set would hide.
  std::multiset<std::string> pings;
  for (const auto& l : llamadas("ping")) pings.insert(l);
  std::multiset<std::string> esperados;
  for (const char* ip : {"192.168.4.1", "192.168.1.1", "10.0.0.1", "192.168.1.50"})
    esperados.insert(std::string("ping\t-c\t1\t-W\t1\t") + ip);
  EXPECT_EQ(pings, esperados);
  // The ip calls are compared as an ordered list: addresses first, since they decide what to ping,
  // then the neighbour table, once each.
  EXPECT_EQ(llamadas("ip"), (std::vector<std::string>{"ip\t-4\t-o\taddr", "ip\t-4\tneigh"}));
  // These lookups come after the call lists are checked, so no command they run can alter those
  // lists. An address that is not in the table gives an empty string.
  EXPECT_EQ(_mac_for_ip("192.168.1.50"), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(_mac_for_ip("192.168.1.77"), "");
}

TEST_F(Escaneo, FailingCommandsGiveEmptyResults) {
  // The output is well formed on purpose: with the exit code set to 1 below, it must be ignored
  // however good it looks.
  escribir(fake_ / "ip.out",
           "2: eth0    inet 192.168.1.23/24 scope global eth0\n"
           "192.168.1.1 dev eth0 lladdr 00:1a:2b:3c:4d:5e REACHABLE\n");
  escribir(fake_ / "ip.rc", "1");
  EXPECT_TRUE(_local_ipv4_prefixes().empty());
  EXPECT_TRUE(scan_devices().empty());
  // Only the fixed warm-up target is left.
  EXPECT_EQ(llamadas("ping"), (std::vector<std::string>{"ping\t-c\t1\t-W\t1\t192.168.4.1"}));
}

// Prefixes are the first three groups, in order of first appearance. The two 192.168.1.x addresses
// collapse into one, and the tunnel's address counts like any other.
TEST_F(Escaneo, PrefixesWithoutDuplicates) {
  escribir(fake_ / "ip.out",
           "2: eth0    inet 192.168.1.23/24 scope global eth0\n"
           "2: eth0    inet 192.168.1.99/24 scope global secondary eth0\n"
           "5: tun0    inet 10.8.0.2/24 scope global tun0\n");
  EXPECT_EQ(_local_ipv4_prefixes(), (std::vector<std::string>{"192.168.1", "10.8.0"}));
}

}  // namespace
}  // namespace kelo::wifi_conexiones
