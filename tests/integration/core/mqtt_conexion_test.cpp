// How the bridge gets and keeps its connection: refused credentials, a broker that comes
// up late, settings changed while running, base topics that cannot work, and the Home
// Assistant discovery configs it leaves on the broker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "fakes/mosquitto.h"
#include "kelo/core/config.h"
#include "kelo/core/servicios.h"
#include "kelo/devices/mqtt_puente.h"
#include "support/archivos.h"
#include "support/estado_global.h"
#include "util/json_archivo.h"
#include "util/texto.h"

namespace core = kelo::core;
namespace dev = kelo::devices;
using kelo::util::json;
using namespace std::chrono_literals;

namespace {

class MqttConexion : public kelo::test::PruebaAislada {
 protected:
  void SetUp() override { ::unsetenv("KELO_HA_PREFIX"); }
  void TearDown() override {
    dev::detener_mqtt();
    core::servicios().esperar_hilos(std::chrono::steady_clock::now() + 10s);  // joined, not left behind
    ::unsetenv("KELO_HA_PREFIX");
  }

  static json config(int puerto, const std::string& usuario = "", const std::string& clave = "",
                     const std::string& tema = "kelo/casa") {
    auto cfg = core::config_por_defecto();
    cfg["MQTT_ENABLED"] = true;
    cfg["MQTT_BROKER"] = "127.0.0.1";
    cfg["MQTT_PORT"] = std::to_string(puerto);
    cfg["MQTT_USER"] = usuario;
    cfg["MQTT_PASS"] = clave;
    cfg["MQTT_BASE_TOPIC"] = tema;
    return cfg;
  }
  static std::string conectado(const kelo::fakes::Mosquitto& b, const std::string& base = "kelo/casa") {
    return "📡 MQTT conectado a 127.0.0.1:" + std::to_string(b.port()) + " (base: " + base + ")";
  }
  static bool hilo_mqtt_vivo() {
    for (const auto& n : core::servicios().hilos_vivos())
      if (n == "mqtt") return true;
    return false;
  }
};

TEST_F(MqttConexion, RefusedCredentialsAreToldAndSavedSettingsApplyWithoutRestart) {
  kelo::fakes::Mosquitto broker;
  ASSERT_TRUE(broker.start({std::make_pair(std::string("kelo"), std::string("secreto"))})) << broker.error();
  kelo::fakes::MqttTestClient mqtt(broker.host(), broker.port(), "kelo", "secreto");
  ASSERT_TRUE(mqtt.connect());
  ASSERT_TRUE(mqtt.subscribe("kelo/casa/status"));

  dev::iniciar_mqtt_si_configurado(config(broker.port(), "kelo", "otra"));
  ASSERT_TRUE(consola_.esperar_linea("MQTT rechazó la conexión: usuario o contraseña incorrectos.")) << consola_.todo();
  // The client keeps trying at its reconnect delay; the broker logs every refusal.
  // Waiting for a second one shows the refusal is told once per cause, not per attempt.
  EXPECT_TRUE(broker.esperar_en_log("not authorised", 2, 20s)) << broker.log();
  EXPECT_EQ(consola_.contar("MQTT rechazó"), 1u) << consola_.todo();
  EXPECT_FALSE(consola_.contiene("📡 MQTT conectado")) << consola_.todo();

  // The MQTT window saves the right password: the running bridge takes it.
  dev::iniciar_mqtt_si_configurado(config(broker.port(), "kelo", "secreto"));
  ASSERT_TRUE(consola_.esperar_linea(conectado(broker))) << consola_.todo();
  auto online = mqtt.wait_for([](const auto& m) { return m.payload == R"({"state": "online"})"; });
  ASSERT_TRUE(online);

  // A new base topic: the old base says goodbye, the new one comes online.
  mqtt.clear();
  ASSERT_TRUE(mqtt.subscribe("taller/#"));
  dev::iniciar_mqtt_si_configurado(config(broker.port(), "kelo", "secreto", "taller"));
  ASSERT_TRUE(consola_.esperar_linea(conectado(broker, "taller"))) << consola_.todo();
  EXPECT_TRUE(mqtt.wait_for(
      [](const auto& m) { return m.topic == "kelo/casa/status" && m.payload == R"({"state": "offline"})"; }));
  EXPECT_TRUE(
      mqtt.wait_for([](const auto& m) { return m.topic == "taller/status" && m.payload == R"({"state": "online"})"; }));

  // MQTT switched off in the window: the bridge says goodbye and ends.
  auto cfg = config(broker.port(), "kelo", "secreto", "taller");
  cfg["MQTT_ENABLED"] = false;
  dev::iniciar_mqtt_si_configurado(cfg);
  EXPECT_TRUE(mqtt.wait_for(
      [](const auto& m) { return m.topic == "taller/status" && m.payload == R"({"state": "offline"})"; }));
  dev::detener_mqtt();
  EXPECT_FALSE(hilo_mqtt_vivo());
}

TEST_F(MqttConexion, ABrokerThatComesUpLaterIsReached) {
  kelo::fakes::Mosquitto broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  broker.stop();  // the port stays reserved for restart()

  const auto inicio = std::chrono::steady_clock::now();
  dev::iniciar_mqtt_si_configurado(config(broker.port()));
  ASSERT_TRUE(consola_.esperar_linea("⚠️ No se pudo conectar a MQTT: ")) << consola_.todo();
  EXPECT_TRUE(consola_.contiene("Se reintentará en segundo plano.")) << consola_.todo();
  // The broker comes up ten seconds after the program, after several failed attempts.
  std::this_thread::sleep_until(inicio + 10s);
  ASSERT_TRUE(broker.restart()) << broker.error();
  ASSERT_TRUE(consola_.esperar_linea(conectado(broker), 70s)) << consola_.todo();
  EXPECT_EQ(consola_.contar("No se pudo conectar a MQTT"), 1u) << consola_.todo();

  kelo::fakes::MqttTestClient mqtt(broker.host(), broker.port());
  ASSERT_TRUE(mqtt.connect());
  ASSERT_TRUE(mqtt.subscribe("kelo/casa/status"));
  auto online = mqtt.wait_for_topic("kelo/casa/status");
  ASSERT_TRUE(online);
  EXPECT_EQ(online->payload, R"({"state": "online"})");
}

TEST_F(MqttConexion, ABaseTopicOrPrefixThatCannotWorkKeepsMqttOffWithALine) {
  const std::string comodines =
      "⚠️ MQTT_BASE_TOPIC no es válido: no puede contener '+', '#' ni el carácter nulo. MQTT queda apagado.";
  struct CasoTema {
    std::string base;
    std::optional<std::string> prefijo;  // KELO_HA_PREFIX
    std::string linea;
  } casos[] = {
      {"casa/+/kelo", std::nullopt, comodines},
      {"kelo/#", std::nullopt, comodines},
      {"#", std::nullopt, comodines},
      {std::string("ke\0lo", 5), std::nullopt, comodines},
      {"kelo\x1b[2Jcasa", std::nullopt,
       "⚠️ MQTT_BASE_TOPIC no es válido: tiene caracteres de control. MQTT queda apagado."},
      {"kelo/\xef\xbf\xbf", std::nullopt,
       "⚠️ MQTT_BASE_TOPIC no es válido: no es texto UTF-8 válido. MQTT queda apagado."},
      {"kelo/\xc3(", std::nullopt,
       "⚠️ MQTT_BASE_TOPIC no es válido: no es texto UTF-8 válido. MQTT queda apagado."},
      {std::string(70000, 'k'), std::nullopt,
       "⚠️ MQTT_BASE_TOPIC no es válido: tiene más de 200 caracteres. MQTT queda apagado."},
      {"kelo/casa", "ha\acasa",
       "⚠️ KELO_HA_PREFIX no es válido: tiene caracteres de control. MQTT queda apagado."},
      {"kelo/casa", "ha\xfe", "⚠️ KELO_HA_PREFIX no es válido: no es texto UTF-8 válido. MQTT queda apagado."},
      {"kelo/casa", std::string(201, 'h'),
       "⚠️ KELO_HA_PREFIX no es válido: tiene más de 200 caracteres. MQTT queda apagado."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linea + " / " + c.base.substr(0, 20));
    consola_.limpiar();
    if (c.prefijo)
      ::setenv("KELO_HA_PREFIX", c.prefijo->c_str(), 1);
    else
      ::unsetenv("KELO_HA_PREFIX");
    dev::iniciar_mqtt_si_configurado(config(9, "", "", c.base));  // a closed port: nothing to reach anyway
    ASSERT_EQ(consola_.lineas().size(), 1u) << consola_.todo();
    EXPECT_EQ(consola_.lineas()[0], c.linea);
    EXPECT_FALSE(hilo_mqtt_vivo());
  }
}

// A client of the test's own user on `b`, subscribed to `filtro` before anything else.
std::unique_ptr<kelo::fakes::MqttTestClient> oyente(const kelo::fakes::Mosquitto& b, const std::string& filtro) {
  auto c = std::make_unique<kelo::fakes::MqttTestClient>(b.host(), b.port(), "prueba", "clave-prueba");
  if (!c->connect() || !c->subscribe(filtro, 1)) return nullptr;
  return c;
}

std::vector<std::string> en_orden(const kelo::fakes::MqttTestClient& c) {
  std::vector<std::string> out;
  for (const auto& m : c.messages()) out.push_back(m.topic.substr(m.topic.rfind('/') + 1) + ":" + m.payload);
  return out;
}

TEST_F(MqttConexion, WhatIsPublishedWithoutAConnectionGoesOutInOrderWhenOneComesUp) {
  ::setenv("KELO_HA_PREFIX", "", 1);  // no discovery configs in the way
  // The broker is not there at first; when it is, the bridge's user is refused until the
  // listener below is subscribed (so it misses nothing the bridge sends).
  kelo::fakes::Mosquitto broker;
  const kelo::fakes::Mosquitto::Options solo_prueba{std::make_pair(std::string("prueba"), std::string("clave-prueba"))};
  broker.reserve(solo_prueba);
  dev::iniciar_mqtt_si_configurado(config(broker.port(), "kelo", "clave-kelo"));
  ASSERT_TRUE(consola_.esperar_linea("⚠️ No se pudo conectar a MQTT: ")) << consola_.todo();
  dev::mqtt_publicar("status", R"({"state": "pensando", "detail": ""})");
  for (int i = 1; i <= 60; ++i) dev::mqtt_publicar("response", "r" + std::to_string(i));
  dev::mqtt_publicar("transcript", "qué hora es");
  dev::mqtt_publicar("status", R"({"state": "hablando", "detail": ""})");

  ASSERT_TRUE(broker.restart()) << broker.error();
  auto uno = oyente(broker, "kelo/casa/#");
  ASSERT_TRUE(uno);
  ASSERT_TRUE(broker.admit("kelo", "clave-kelo")) << broker.error();
  auto contar = [](const kelo::fakes::MqttMessage&) { return true; };
  ASSERT_TRUE(uno->wait_for_count(contar, 53, 90s)) << consola_.todo() << ::testing::PrintToString(en_orden(*uno));
  // The online status, then the last 50 replies, the transcript and the newest status, in
  // the order they were published.
  std::vector<std::string> esperado{R"(status:{"state": "online"})"};
  for (int i = 11; i <= 60; ++i) esperado.push_back("response:r" + std::to_string(i));
  esperado.push_back("transcript:qué hora es");
  esperado.push_back(R"(status:{"state": "hablando", "detail": ""})");
  EXPECT_EQ(en_orden(*uno), esperado);

  // While connected, straight through.
  dev::mqtt_publicar("response", "al momento");
  ASSERT_TRUE(uno->wait_for_count(contar, 54));
  EXPECT_EQ(en_orden(*uno).back(), "response:al momento");

  // The broker goes away and comes back: what was published meanwhile follows the online
  // status, and the current state is told again although it did not change.
  broker.stop();
  uno.reset();
  dev::mqtt_publicar("response", "mientras tanto");
  ASSERT_TRUE(broker.restart()) << broker.error();
  auto dos = oyente(broker, "kelo/casa/#");
  ASSERT_TRUE(dos);
  ASSERT_TRUE(broker.admit("kelo", "clave-kelo")) << broker.error();
  ASSERT_TRUE(dos->wait_for_count(contar, 3, 90s)) << consola_.todo();
  EXPECT_EQ(en_orden(*dos),
            (std::vector<std::string>{R"(status:{"state": "online"})", R"(status:{"state": "hablando", "detail": ""})",
                                      "response:mientras tanto"}));
}

// The configs Home Assistant reads, by topic.
std::map<std::string, kelo::fakes::MqttMessage> configs(const kelo::fakes::MqttTestClient& c) {
  std::map<std::string, kelo::fakes::MqttMessage> out;
  for (const auto& m : c.messages())
    if (m.topic.ends_with("/config")) out[m.topic] = m;
  return out;
}

// Waits until `n` different config topics have been received.
bool esperar_configs(kelo::fakes::MqttTestClient& c, size_t n) {
  std::set<std::string> vistos;
  return c
      .wait_for([&](const kelo::fakes::MqttMessage& m) {
        if (m.topic.ends_with("/config")) vistos.insert(m.topic);
        return vistos.size() == n;
      })
      .has_value();
}

TEST_F(MqttConexion, DiscoveryConfigsAreRetainedUnderTheChosenPrefixAndClearedWhenTurnedOff) {
  kelo::fakes::Mosquitto broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  kelo::fakes::MqttTestClient estado(broker.host(), broker.port());
  ASSERT_TRUE(estado.connect());
  ASSERT_TRUE(estado.subscribe("casa/kelo/status"));
  ::setenv("KELO_HA_PREFIX", " /ha/ ", 1);
  dev::iniciar_mqtt_si_configurado(config(broker.port(), "", "", "casa/kelo"));
  ASSERT_TRUE(consola_.esperar_linea(conectado(broker, "casa/kelo"))) << consola_.todo();
  // The configs go before the online status, on the same connection.
  ASSERT_TRUE(estado.wait_for_topic("casa/kelo/status"));

  // The device identifier is made once, private, and kept.
  const auto ruta_id = base() / dev::ARCHIVO_ID_DISPOSITIVO;
  ASSERT_TRUE(std::filesystem::exists(ruta_id));
  struct stat st {};
  ASSERT_EQ(::stat(ruta_id.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string id = kelo::util::trim(kelo::test::leer(ruta_id));
  ASSERT_FALSE(id.empty());

  // A later subscriber gets every config (they are retained).
  kelo::fakes::MqttTestClient ha(broker.host(), broker.port());
  ASSERT_TRUE(ha.connect());
  ASSERT_TRUE(ha.subscribe("ha/#"));
  ASSERT_TRUE(esperar_configs(ha, 4));
  auto vistos = configs(ha);
  for (const char* t : {"ha/sensor/%/estado/config", "ha/sensor/%/respuesta/config", "ha/sensor/%/transcripcion/config",
                        "ha/text/%/orden/config"}) {
    std::string tema = t;
    tema.replace(tema.find('%'), 1, id);
    SCOPED_TRACE(tema);
    ASSERT_TRUE(vistos.count(tema));
    const auto& m = vistos[tema];
    EXPECT_TRUE(m.retain);
    ASSERT_TRUE(json::accept(m.payload)) << m.payload;
    json c = json::parse(m.payload);
    for (const char* k : {"name", "unique_id", "availability", "device"}) EXPECT_TRUE(c.contains(k)) << k;
    EXPECT_EQ(c["device"]["name"], "Kelo");
    EXPECT_EQ(c["device"]["identifiers"], json::array({id}));
    ASSERT_EQ(c["availability"].size(), 1u);
    EXPECT_EQ(c["availability"][0]["topic"], "casa/kelo/status");
    EXPECT_EQ(c["availability"][0]["payload_available"], "online");
    EXPECT_EQ(c["availability"][0]["payload_not_available"], "offline");
    EXPECT_TRUE(c["availability"][0].contains("value_template"));
    // Home Assistant deprecated object_id for default_entity_id (the whole entity id).
    EXPECT_FALSE(c.contains("object_id"));
    const std::string plantilla = t;  // ha/<component>/%/<object>/config
    const std::string componente = plantilla.substr(3, plantilla.find("/%") - 3);
    const size_t o = plantilla.find("%/") + 2;
    EXPECT_EQ(c["default_entity_id"], componente + ".kelo_" + plantilla.substr(o, plantilla.find("/config") - o));
  }
  const std::string p = "ha/sensor/" + id + "/";
  EXPECT_EQ(json::parse(vistos[p + "estado/config"].payload)["state_topic"], "casa/kelo/status");
  EXPECT_EQ(json::parse(vistos[p + "estado/config"].payload)["json_attributes_topic"], "casa/kelo/status");
  EXPECT_EQ(json::parse(vistos[p + "respuesta/config"].payload)["state_topic"], "casa/kelo/response");
  EXPECT_EQ(json::parse(vistos[p + "transcripcion/config"].payload)["state_topic"], "casa/kelo/transcript");
  EXPECT_EQ(json::parse(vistos["ha/text/" + id + "/orden/config"].payload)["command_topic"], "casa/kelo/cmd");
  std::set<std::string> ids;
  for (const auto& [t, m] : vistos) ids.insert(json::parse(m.payload)["unique_id"].get<std::string>());
  EXPECT_EQ(ids.size(), 4u);

  // Discovery turned off (set but empty), default prefix: the configs there are emptied,
  // with the same identifier as before.
  kelo::fakes::MqttTestClient ha2(broker.host(), broker.port());
  ASSERT_TRUE(ha2.connect());
  ASSERT_TRUE(ha2.subscribe("homeassistant/#"));
  ::setenv("KELO_HA_PREFIX", "", 1);
  consola_.limpiar();
  dev::iniciar_mqtt_si_configurado(config(broker.port(), "", "", "casa/kelo"));
  ASSERT_TRUE(consola_.esperar_linea(conectado(broker, "casa/kelo"))) << consola_.todo();
  ASSERT_TRUE(esperar_configs(ha2, 4));
  for (const auto& [t, m] : configs(ha2)) {
    EXPECT_EQ(t.find("homeassistant/"), 0u) << t;
    EXPECT_NE(t.find("/" + id + "/"), std::string::npos) << t;
    EXPECT_EQ(m.payload, "") << t;
  }
  EXPECT_EQ(kelo::util::trim(kelo::test::leer(ruta_id)), id);
}

}  // namespace
