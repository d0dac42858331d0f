// The bridge against a real mosquitto broker.
#include "kelo/devices/mqtt_puente.h"

#include <gtest/gtest.h>

#include "fakes/mosquitto.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "support/consola.h"

namespace core = kelo::core;
namespace dev = kelo::devices;
using namespace std::chrono_literals;

namespace {

TEST(MqttPuente, CredentialsTopicsAndQueuedCommands) {
  kelo::fakes::Mosquitto broker;
  ASSERT_TRUE(broker.start({std::make_pair(std::string("kelo"), std::string(" clave con espacios "))}))
      << broker.error();
  kelo::test::Consola consola;

  auto cfg = core::config_por_defecto();
  cfg["MQTT_ENABLED"] = true;
  cfg["MQTT_BROKER"] = " 127.0.0.1 ";
  cfg["MQTT_PORT"] = std::to_string(broker.port());
  cfg["MQTT_USER"] = " kelo ";
  cfg["MQTT_PASS"] = " clave con espacios ";  // sent untrimmed
  cfg["MQTT_BASE_TOPIC"] = "/taller/kelo/";
  dev::iniciar_mqtt_si_configurado(cfg);
  ASSERT_FALSE(consola.lineas().empty());
  EXPECT_EQ(consola.lineas().back(),
            "📡 MQTT conectado a 127.0.0.1:" + std::to_string(broker.port()) + " (base: taller/kelo)");
  EXPECT_EQ(dev::_mqtt_topic("/status/"), "taller/kelo/status");

  kelo::fakes::MqttTestClient mqtt(broker.host(), broker.port(), "kelo", " clave con espacios ");
  ASSERT_TRUE(mqtt.connect());
  ASSERT_TRUE(mqtt.subscribe("taller/kelo/#"));
  // Live or retained, depending on whether the bridge's CONNACK came before this
  // subscription; the retained copy is checked at the end.
  auto online = mqtt.wait_for_topic("taller/kelo/status");
  ASSERT_TRUE(online);
  EXPECT_EQ(online->payload, R"({"state": "online"})");

  core::mqtt_input_queue.clear();
  mqtt.publish("taller/kelo/cmd", "enciende la luz");
  mqtt.publish("taller/kelo/command", R"({"text": "hola", "mode": "docs"})");
  mqtt.publish("taller/kelo/cmd", "   ");
  for (int i = 0; i < 100 && core::mqtt_input_queue.size() < 2; ++i) std::this_thread::sleep_for(20ms);
  auto a = core::mqtt_input_queue.get_nowait();
  auto b = core::mqtt_input_queue.get_nowait();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->texto, "enciende la luz");
  EXPECT_FALSE(a->modo);
  EXPECT_EQ(b->texto, "hola");
  EXPECT_EQ(b->modo, "docs");

  dev::mqtt_publicar("response", "Listo, señor.");
  auto r = mqtt.wait_for_topic("taller/kelo/response");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, "Listo, señor.");
  EXPECT_FALSE(r->retain);

  // On the way out the retained status says that the program is gone.
  dev::detener_mqtt();
  auto adios = mqtt.wait_for([&online](const kelo::fakes::MqttMessage& m) {
    return m.topic == "taller/kelo/status" && m.payload != online->payload;
  });
  ASSERT_TRUE(adios);
  EXPECT_EQ(adios->payload, R"({"state": "offline"})");
  kelo::fakes::MqttTestClient tarde(broker.host(), broker.port(), "kelo", " clave con espacios ");
  ASSERT_TRUE(tarde.connect());
  ASSERT_TRUE(tarde.subscribe("taller/kelo/status"));
  auto retenido = tarde.wait_for_topic("taller/kelo/status");
  ASSERT_TRUE(retenido);
  EXPECT_EQ(retenido->payload, R"({"state": "offline"})");
  EXPECT_TRUE(retenido->retain);
  dev::mqtt_publicar("response", "ya no");  // no client any more: nothing, no crash
}

TEST(MqttPuente, UnreachableBrokerLeavesTheBridgeOff) {
  kelo::test::Consola consola;
  auto cfg = core::config_por_defecto();
  cfg["MQTT_ENABLED"] = true;
  cfg["MQTT_BROKER"] = "";
  dev::iniciar_mqtt_si_configurado(cfg);
  ASSERT_EQ(consola.lineas().size(), 1u);
  EXPECT_EQ(consola.lineas()[0], "⚠️ MQTT habilitado, pero MQTT_BROKER esta vacio.");
  cfg["MQTT_BROKER"] = "127.0.0.1";
  cfg["MQTT_PORT"] = "9";  // closed loopback port
  dev::iniciar_mqtt_si_configurado(cfg);
  auto lineas = consola.lineas();
  ASSERT_EQ(lineas.size(), 2u);
  EXPECT_EQ(lineas[1].rfind("⚠️ No se pudo conectar a MQTT: ", 0), 0u) << lineas[1];
  dev::mqtt_publicar("status", "x");  // no client
}

}  // namespace
