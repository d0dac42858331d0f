// Spoken device commands: parsing of the sentence, lookups in the registry and the HTTP
// command sent to a relay-board stand-in on a loopback address.
#include "kelo/devices/comandos_wifi.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kelo/core/habilidades.h"
#include "kelo/core/pasos.h"
#include "support/estado_global.h"
#include "support/proceso_kelo.h"
#include "unit/devices/dispositivo_falso.h"
#include "util/log.h"
#include "util/rutas.h"
#include "util/texto.h"
#include "wifi_conexiones/dispositivos.h"

namespace kelo::devices {
namespace {

namespace fs = std::filesystem;
using wifi_conexiones::json;

// Each row pairs a sentence with the parsed action, name and channel, or nullopt when it isn't a
// command. The verb may come after other words, as in "Kelo, por favor apague la tele", but must
// be a whole word, so "reenciende" fails. Both sentences about music give nullopt although they
// hold a verb and an object. "enciende canal 2" does parse, with an empty name; the registry
// lookup turns it down later.
TEST(ExtraerComandoWifi, Table) {
  using C = ComandoWifi;
  const std::vector<std::pair<std::string, std::optional<C>>> casos = {
      {"enciende la lámpara de la sala", C{"ON", "lámpara de la sala", std::nullopt}},
      {"Apaga el ventilador canal 2", C{"OFF", "ventilador", 2}},
      {"apaga la bomba canal 0", C{"OFF", "bomba", 0}},
      {"prende las luces ch3", C{"ON", "luces", 3}},
      {"enciende canal 2", C{"ON", "", 2}},
      {"desactiva la alarma", C{"OFF", "alarma", std::nullopt}},
      {"ACTIVAR   el riego  ", C{"ON", "riego", std::nullopt}},
      {"Kelo, por favor apague la tele", C{"OFF", "tele", std::nullopt}},
      {"enciende la luz.", C{"ON", "luz.", std::nullopt}},
      {"enciende el el patio", C{"ON", "el patio", std::nullopt}},  // one article only
      {"pon música y apaga la luz", std::nullopt},
      {"APAGA LA MUSICA", std::nullopt},
      {"enciende", std::nullopt},
      {"enciende la", C{"ON", "la", std::nullopt}},  // an article needs a word after it
      {"reenciende la luz", std::nullopt},
      {"qué hora es", std::nullopt},
  };
  for (const auto& [texto, esperado] : casos) {
    auto c = _extraer_comando_wifi(texto);
    // Has to be an ASSERT: once both sides agree on having a value, the dereference of esperado
    // below is valid whenever c is set.
    ASSERT_EQ(c.has_value(), esperado.has_value()) << texto;
    if (c) {
      // In the failure text a missing channel prints as -1, which keeps it apart from a spoken
      // channel 0.
      EXPECT_EQ(*c, *esperado) << texto << " -> " << c->accion << "|" << c->nombre << "|" << c->canal.value_or(-1);
    }
  }
}

// Two boards run for each test, so a test can check which one got the request and that the other
// stayed quiet.
class ComandosWifi : public test::PruebaAislada {
 protected:
  void SetUp() override {
    if (!falso_.iniciar() || !otro_.iniciar()) GTEST_SKIP() << "cannot bind port 80 on a loopback address here";
  }

  void registrar(const std::string& plantilla) {
    std::string t = plantilla;
    for (auto [marca, ip] : {std::pair<std::string, std::string>{"@IP@", falso_.ip()}, {"@OTRA@", otro_.ip()}}) {
      for (size_t p; (p = t.find(marca)) != std::string::npos;) t.replace(p, marca.size(), ip);
    }
    // The temporary stream closes at the end of this statement, so the registry is complete on
    // disk before the command reads it.
    std::ofstream(wifi_conexiones::RUTA_DISPOSITIVOS()) << t;
  }

  test::DispositivoFalso falso_, otro_;
};

// With no channel spoken, the request must leave out the ch parameter altogether rather than send
// an empty one.
TEST_F(ComandosWifi, SwitchesADeviceByItsName) {
  registrar(R"({"devices": {"aa": {"name": "lámpara de la sala", "ip": "@IP@", "mac": "aa"}}})");
  EXPECT_EQ(manejar_comando_dispositivo_wifi("enciende la lámpara de la sala"), "Encendido lámpara de la sala.");
  auto p = falso_.peticiones();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].path, "/kelo");
  EXPECT_EQ(p[0].cmd(), "ON");
  EXPECT_FALSE(p[0].tiene_ch());
}

// The spoken name equals the first device's name, yet it also contains "sala", a channel of the
// second. The channel wins, and the reply names it. Channels count from 1: "sala" is at index 1 of
// the list, so ch is "2".
TEST_F(ComandosWifi, ANamedChannelIsLookedUpFirst) {
  registrar(R"({"devices": {
    "aa": {"name": "lámpara de la sala", "ip": "@IP@", "mac": "aa"},
    "bb": {"name": "rele", "ip": "@OTRA@", "mac": "bb", "channels": ["cocina", "sala"]}}})");
  EXPECT_EQ(manejar_comando_dispositivo_wifi("enciende la lámpara de la sala"), "Encendido sala.");
  EXPECT_TRUE(falso_.peticiones().empty());
  auto p = otro_.peticiones();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].cmd(), "ON");
  EXPECT_EQ(p[0].ch(), "2");
}

// Without the spoken number, "ventilador" would also fit the channel "ventilador techo" and switch
// channel 1. With it, the device name is matched and the number sent as said. Channel 0 stands for
// the whole device: no ch in the request and no channel in the reply.
TEST_F(ComandosWifi, ASaidChannelNumberSkipsTheChannelLookup) {
  registrar(R"({"devices": {
    "aa": {"name": "ventilador", "ip": "@IP@", "mac": "aa", "channels": ["ventilador techo"]},
    "bb": {"name": "bomba", "ip": "@OTRA@", "mac": "bb"}}})");
  EXPECT_EQ(manejar_comando_dispositivo_wifi("apaga el ventilador canal 2"), "Apagado ventilador canal 2.");
  auto p = falso_.peticiones();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].cmd(), "OFF");
  EXPECT_EQ(p[0].ch(), "2");

  EXPECT_EQ(manejar_comando_dispositivo_wifi("apaga la bomba canal 0"), "Apagado bomba.");
  auto q = otro_.peticiones();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].cmd(), "OFF");
  EXPECT_FALSE(q[0].tiene_ch());
}

TEST_F(ComandosWifi, SentencesThatAreNotForAKnownDevice) {
  registrar(R"({"devices": {
    "aa": {"name": "luz", "ip": "@IP@", "mac": "aa"},
    "bb": {"name": "", "ip": "@OTRA@", "mac": "bb"}}})");
  // These fail at different stages: the first parses but has no name, the second and last are not
  // commands, and "tele" parses but matches nothing in the registry.
  for (const char* t : {"enciende canal 2", "pon música y apaga la luz", "enciende la tele", "qué tal estás"})
    EXPECT_EQ(manejar_comando_dispositivo_wifi(t), std::nullopt) << t;
  EXPECT_TRUE(falso_.peticiones().empty());
  EXPECT_TRUE(otro_.peticiones().empty());  // the unnamed device is never switched by another name
  // A transcription ending in a full stop still finds "luz" (contained in "luz.").
  EXPECT_EQ(manejar_comando_dispositivo_wifi("desactiva la luz."), "Apagado luz.");
  ASSERT_EQ(falso_.peticiones().size(), 1u);
  EXPECT_EQ(falso_.peticiones()[0].cmd(), "OFF");
}

// A name that fits several entries switches nothing and lists them instead. Names are trimmed and
// repeats dropped, so " lampara sala " adds no third entry, and "lampara cocina" comes first
// although it is registered second. An exact match doesn't settle it either: "luz" is a channel's
// full name, but "luz patio" contains it, so both are offered with their devices.
TEST_F(ComandosWifi, AmbiguousNamesAreListed) {
  registrar(R"({"devices": {
    "aa": {"name": "lampara sala", "ip": "@IP@", "mac": "aa", "channels": ["luz"]},
    "bb": {"name": "lampara cocina", "ip": "@OTRA@", "mac": "bb", "channels": ["luz patio"]},
    "cc": {"name": " lampara sala ", "ip": "@OTRA@", "mac": "cc"}}})");
  EXPECT_EQ(manejar_comando_dispositivo_wifi("enciende la lampara"),
            "Hay varios dispositivos parecidos: lampara cocina, lampara sala.");
  EXPECT_EQ(manejar_comando_dispositivo_wifi("apaga la luz"),
            "Hay varios canales parecidos: luz (lampara sala), luz patio (lampara cocina).");
  EXPECT_TRUE(falso_.peticiones().empty());
  EXPECT_TRUE(otro_.peticiones().empty());
}

// A missing ip and an empty one get the same answer, and a channel found by name depends on the
// address of the device that holds it.
TEST_F(ComandosWifi, DevicesWithoutAnAddress) {
  registrar(R"({"devices": {
    "aa": {"name": "riego", "mac": "aa"},
    "bb": {"name": "patio", "ip": "", "mac": "bb", "channels": ["farol"]}}})");
  const std::string sin_ip = "Ese dispositivo no tiene IP registrada. Escanealo de nuevo en Conexiones.";
  EXPECT_EQ(manejar_comando_dispositivo_wifi("enciende el riego"), sin_ip);
  EXPECT_EQ(manejar_comando_dispositivo_wifi("enciende el farol"), sin_ip);
}

// Even 204, a success code in HTTP, is reported as a failure. The two recorded requests, one per
// command, show that both reached the board and that a 500 isn't retried.
TEST_F(ComandosWifi, OnlyStatus200CountsAsDone) {
  registrar(R"({"devices": {"aa": {"name": "calefactor", "ip": "@IP@", "mac": "aa"}}})");
  falso_.responder_con(204);
  EXPECT_EQ(manejar_comando_dispositivo_wifi("enciende el calefactor"), "No pude comunicarme con calefactor.");
  falso_.responder_con(500);
  EXPECT_EQ(manejar_comando_dispositivo_wifi("apaga el calefactor"), "No pude comunicarme con calefactor.");
  EXPECT_EQ(falso_.peticiones().size(), 2u);
}

TEST_F(ComandosWifi, UnreachableDevice) {
  // parar() joins the server thread, so the port is closed before the command is sent and the
  // connection itself fails.
  std::string ip = otro_.ip();
  otro_.parar();  // nothing listens there any more
  std::ofstream(wifi_conexiones::RUTA_DISPOSITIVOS())
      << R"({"devices": {"aa": {"name": "horno", "ip": ")" + ip + R"(", "mac": "aa"}}})";
  EXPECT_EQ(manejar_comando_dispositivo_wifi("enciende el horno"), "No pude comunicarme con horno.");
  EXPECT_TRUE(consola_.tiene_prefijo("⚠️ Error enviando comando WiFi a " + ip + ": "));
}

// Pasted into a URL, this ip value would bring its own port, path and query. It has to end in the
// usual failure reply. "localhost" is refused as well: it would resolve, but it is a host name,
// not a numeric address.
TEST_F(ComandosWifi, ANonAddressInTheRegistryIsNeverUsedInARequest) {
  std::ofstream(wifi_conexiones::RUTA_DISPOSITIVOS())
      << R"({"devices": {"aa": {"name": "horno", "ip": "127.0.0.1:9/otra?x=", "mac": "aa"}}})";
  EXPECT_EQ(manejar_comando_dispositivo_wifi("enciende el horno"), "No pude comunicarme con horno.");
  EXPECT_FALSE(_enviar_comando_wifi("localhost", "ON"));
}

TEST_F(ComandosWifi, InstalledAsTheRouterHandler) {
  registrar(R"({"devices": {"aa": {"name": "luz", "ip": "@IP@", "mac": "aa"}}})");
  instalar_comandos_wifi();
  // The same handler must answer on both channels, so each pass looks the skill up again and sends
  // its own command to the board.
  for (auto canal : {core::Canal::local, core::Canal::telegram}) {
    const core::Habilidad* h = core::habilidad_para("dispositivo_wifi", canal);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(core::usar_habilidad(*h, core::solicitud_de("prende la luz")), "Encendido luz.");
  }
}

}  // namespace
}  // namespace kelo::devices
