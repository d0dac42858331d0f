/*
 * Checks how an MQTT payload becomes a request text with an optional mode, and that the bridge
 * stays idle under the default settings.
 */
#include <gtest/gtest.h>

#include "kelo/core/config.h"
#include "kelo/devices/mqtt_puente.h"

using kelo::devices::_parse_mqtt_payload;

namespace {

// An absent text means the payload carries no request.
struct Caso {
  const char* payload;
  std::optional<std::string> texto;
  std::optional<std::string> modo;
};

TEST(MqttPayload, Table) {
  // An empty "text" falls through to "texto", and a blank mode counts as none. A field of the
  // wrong type, such as a numeric text or mode, makes the whole payload plain text.
  const Caso casos[] = {
      {"enciende la luz", "enciende la luz", std::nullopt},
      {"  hola  ", "hola", std::nullopt},
      {R"({"text": "hola", "mode": "docs"})", "hola", "docs"},
      {R"({"text": "", "texto": "hola"})", "hola", std::nullopt},
      {R"({"texto": " hola ", "modo": "  "})", "hola", std::nullopt},
      {R"({"mode": "docs"})", std::nullopt, std::nullopt},
      {R"({"text": 5})", R"({"text": 5})", std::nullopt},
      {"{esto no es json}", "{esto no es json}", std::nullopt},
      {R"({"text": "a", "mode": 3})", R"({"text": "a", "mode": 3})", std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : casos) {
    auto [t, m] = _parse_mqtt_payload(c.payload);
    EXPECT_EQ(t, c.texto) << c.payload;
    EXPECT_EQ(m, c.modo) << c.payload;
  }
}

TEST(MqttBridge, DisabledDoesNothing) {
  auto cfg = kelo::core::config_por_defecto();
  kelo::devices::iniciar_mqtt_si_configurado(cfg);
  kelo::devices::mqtt_publicar("status", "x");  // no client: no effect, no crash
  // The base topic comes from the settings; an empty suffix must not leave a slash at the end.
  EXPECT_EQ(kelo::devices::_mqtt_topic("status"), "kelo/casa/status");
  EXPECT_EQ(kelo::devices::_mqtt_topic(""), "kelo/casa");
}

}  // namespace
