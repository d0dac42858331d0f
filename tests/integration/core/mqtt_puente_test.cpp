// The bridge against a real mosquitto broker.
#include "kelo/devices/mqtt_puente.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fakes/mosquitto.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/core/servicios.h"
#include "support/estado_global.h"

namespace core = kelo::core;
namespace dev = kelo::devices;
using namespace std::chrono_literals;

namespace {

// The next queued command, waiting for it to arrive.
std::optional<core::Peticion> siguiente_orden(std::chrono::milliseconds espera = 10s) {
  // The queue is tried before the clock is checked, so a command already waiting is returned even
  // with a zero wait. An empty result means that none came in time.
  const auto fin = std::chrono::steady_clock::now() + espera;
  for (;;) {
    if (auto p = core::mqtt_input_queue.get_nowait()) return p;
    if (std::chrono::steady_clock::now() > fin) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

class MqttPuente : public kelo::test::PruebaAislada {
 protected:
  void SetUp() override {
    ::unsetenv("KELO_HA_PREFIX");
    // The command queue is global, and the tests count its contents, so leftovers of an earlier
    // test would spoil them.
    core::mqtt_input_queue.clear();
  }
  void TearDown() override {
    dev::detener_mqtt();
    core::servicios().esperar_hilos(std::chrono::steady_clock::now() + 10s);  // joined, not left behind
    ::unsetenv("KELO_HA_PREFIX");
  }
};

TEST_F(MqttPuente, CredentialsTopicsQueuedCommandsAndTheSizeCap) {
  kelo::fakes::Mosquitto broker;
  ASSERT_TRUE(broker.start({std::make_pair(std::string("kelo"), std::string(" clave con espacios "))}))
      << broker.error();

  auto cfg = core::config_por_defecto();
  cfg["MQTT_ENABLED"] = true;
  // The spaces around broker and user are to be trimmed, while the broker was given a password
  // with its spaces: a trimmed one would be refused.
  cfg["MQTT_BROKER"] = " 127.0.0.1 ";
  cfg["MQTT_PORT"] = std::to_string(broker.port());
  cfg["MQTT_USER"] = " kelo ";
  cfg["MQTT_PASS"] = " clave con espacios ";  // sent untrimmed
  cfg["MQTT_BASE_TOPIC"] = "/taller/kelo/";
  dev::iniciar_mqtt_si_configurado(cfg);
  // Slashes at either end are dropped from both parts: "/taller/kelo/" and "/status/" give
  // "taller/kelo/status".
  EXPECT_EQ(dev::_mqtt_topic("/status/"), "taller/kelo/status");
  // Said once the broker has accepted the connection.
  const std::string conectado =
      "📡 MQTT conectado a 127.0.0.1:" + std::to_string(broker.port()) + " (base: taller/kelo)";
  ASSERT_TRUE(consola_.esperar_linea(conectado)) << consola_.todo();
  EXPECT_EQ(consola_.contar("MQTT"), 1u) << consola_.todo();

  kelo::fakes::MqttTestClient mqtt(broker.host(), broker.port(), "kelo", " clave con espacios ");
  ASSERT_TRUE(mqtt.connect());
  ASSERT_TRUE(mqtt.subscribe("taller/kelo/#"));
  // The status may have gone out before this client subscribed; it still arrives then because it
  // is retained.
  auto online = mqtt.wait_for_topic("taller/kelo/status");
  ASSERT_TRUE(online);
  EXPECT_EQ(online->payload, R"({"state": "online"})");

  // Both topics feed the same queue. Plain text becomes a command without a mode, JSON can carry
  // one, and a blank payload queues nothing.
  mqtt.publish("taller/kelo/cmd", "enciende la luz");
  mqtt.publish("taller/kelo/command", R"({"text": "hola", "mode": "docs"})");
  mqtt.publish("taller/kelo/cmd", "   ");
  // A command of exactly 64 KiB is taken; one byte more is refused and nothing is queued.
  const std::string al_limite(dev::MAX_ORDEN_MQTT, 'a');
  mqtt.publish("taller/kelo/cmd", al_limite);
  mqtt.publish("taller/kelo/cmd", al_limite + "b");
  // Marks the end of the series, so the loop below can stop on it without waiting out the 10 s for
  // a command that will not come.
  mqtt.publish("taller/kelo/cmd", "fin");
  std::vector<core::Peticion> ordenes;
  while (auto p = siguiente_orden()) {
    ordenes.push_back(*p);
    if (p->texto == "fin") break;
  }
  // Six were sent and four are queued: the light, "hola", the 65536-byte one and "fin". The blank
  // one and the one of 65537 bytes left nothing.
  ASSERT_EQ(ordenes.size(), 4u);
  EXPECT_EQ(ordenes[0].texto, "enciende la luz");
  EXPECT_FALSE(ordenes[0].modo);
  EXPECT_EQ(ordenes[1].texto, "hola");
  EXPECT_EQ(ordenes[1].modo, "docs");
  EXPECT_EQ(ordenes[2].texto, al_limite);
  EXPECT_TRUE(core::mqtt_input_queue.empty());
  EXPECT_TRUE(consola_.tiene("⚠️ Orden MQTT descartada: 65537 bytes (máximo 65536).")) << consola_.todo();

  dev::mqtt_publicar("response", "Listo, señor.");
  auto r = mqtt.wait_for_topic("taller/kelo/response");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, "Listo, señor.");
  // Replies are not retained, so a client that subscribes later is not given an old answer.
  EXPECT_FALSE(r->retain);

  // On the way out the retained status says that the program is gone.
  dev::detener_mqtt();
  // Looks for a status that differs from the online one, since that one is already among the
  // messages received.
  auto adios = mqtt.wait_for([&online](const kelo::fakes::MqttMessage& m) {
    return m.topic == "taller/kelo/status" && m.payload != online->payload;
  });
  ASSERT_TRUE(adios);
  EXPECT_EQ(adios->payload, R"({"state": "offline"})");
  // A client that connects after the goodbye can only get the status the broker kept.
  kelo::fakes::MqttTestClient tarde(broker.host(), broker.port(), "kelo", " clave con espacios ");
  ASSERT_TRUE(tarde.connect());
  ASSERT_TRUE(tarde.subscribe("taller/kelo/status"));
  auto retenido = tarde.wait_for_topic("taller/kelo/status");
  ASSERT_TRUE(retenido);
  EXPECT_EQ(retenido->payload, R"({"state": "offline"})");
  EXPECT_TRUE(retenido->retain);
  dev::mqtt_publicar("response", "ya no");  // no client any more: nothing, no crash
}

TEST_F(MqttPuente, BeyondAHundredWaitingCommandsEachIsRefusedWithABusyReply) {
  kelo::fakes::Mosquitto broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  kelo::fakes::MqttTestClient mqtt(broker.host(), broker.port());
  ASSERT_TRUE(mqtt.connect());
  // Subscribed before the bridge starts, with QoS 1 like the commands below, so that no busy reply
  // is missed.
  ASSERT_TRUE(mqtt.subscribe("kelo/casa/#", 1));
  auto cfg = core::config_por_defecto();
  cfg["MQTT_ENABLED"] = true;
  cfg["MQTT_BROKER"] = "127.0.0.1";
  cfg["MQTT_PORT"] = std::to_string(broker.port());
  ::setenv("KELO_HA_PREFIX", "", 1);
  dev::iniciar_mqtt_si_configurado(cfg);
  ASSERT_TRUE(mqtt.wait_for_topic("kelo/casa/status"));
  // Nobody takes from the queue here: the first hundred wait, the next two are refused.
  for (int i = 1; i <= 102; ++i) ASSERT_TRUE(mqtt.publish("kelo/casa/cmd", "orden " + std::to_string(i), false, 1));
  // 111 characters: 9 of "enciende ", 100 of "l" and 2 of "uz". The quote keeps the first 60, that
  // is "enciende " and 51 of the "l", and puts "…" after them.
  const std::string largo = "enciende " + std::string(100, 'l') + "uz";
  ASSERT_TRUE(mqtt.publish("kelo/casa/command", largo, false, 1));
  auto ocupado = [](const kelo::fakes::MqttMessage& m) {
    return m.topic == "kelo/casa/response" && m.payload.starts_with("Estoy ocupado");
  };
  // Three refusals are due: commands 101 and 102, and the long one sent on the other topic. Having
  // them all also shows that the bridge has gone through everything published, and it makes the
  // indexes used below valid.
  ASSERT_TRUE(mqtt.wait_for_count(ocupado, 3, 30s)) << consola_.todo();
  EXPECT_EQ(core::mqtt_input_queue.size(), dev::MAX_ORDENES_EN_COLA);
  std::vector<std::string> respuestas;
  for (const auto& m : mqtt.messages())
    if (ocupado(m)) respuestas.push_back(m.payload);
  EXPECT_EQ(respuestas[0],
            "Estoy ocupado: tengo 100 órdenes pendientes y no puedo atender «orden 101». Pídemelo de nuevo en un "
            "momento.");
  EXPECT_NE(respuestas[1].find("«orden 102»"), std::string::npos);
  // A long command is quoted by its beginning.
  EXPECT_NE(respuestas[2].find("«enciende " + std::string(51, 'l') + "…»"), std::string::npos) << respuestas[2];
  EXPECT_EQ(consola_.contar("⚠️ Orden MQTT rechazada: ya hay 100 órdenes esperando. Orden: "), 3u)
      << consola_.todo();
  EXPECT_TRUE(consola_.tiene("⚠️ Orden MQTT rechazada: ya hay 100 órdenes esperando. Orden: orden 101"));
  // The first hundred, in order.
  for (int i = 1; i <= 100; ++i) {
    // No waiting is needed here: the queue was already full when the refusals came. Their absence
    // from it is shown by its size, checked above.
    auto p = core::mqtt_input_queue.get_nowait();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->texto, "orden " + std::to_string(i));
  }
}

TEST_F(MqttPuente, EmptyBrokerLeavesTheBridgeOff) {
  auto cfg = core::config_por_defecto();
  cfg["MQTT_ENABLED"] = true;
  cfg["MQTT_BROKER"] = "";
  dev::iniciar_mqtt_si_configurado(cfg);
  // Fatal on purpose, since the next line indexes the first element. The single line also shows
  // that no connection attempt was reported.
  ASSERT_EQ(consola_.lineas().size(), 1u);
  EXPECT_EQ(consola_.lineas()[0], "⚠️ MQTT habilitado, pero MQTT_BROKER esta vacio.");
  dev::mqtt_publicar("status", "x");  // no client
}

}  // namespace
