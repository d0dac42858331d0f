#pragma once
// The fixture of every end-to-end suite: the far sides the real binary talks to (a real
// mosquitto broker, the OpenAI and Telegram fakes), the options that point the program at
// them, and an MQTT client subscribed to <topic>/# from before the program starts.
//
//   class MiSuite : public kelo::test::PruebaE2E {};
//   TEST_F(MiSuite, Algo) {
//     ai_.push_chat("Hola.");
//     ProcesoKelo kelo(opciones());
//     ASSERT_TRUE(arrancar(kelo));             // waits for {"state": "online"}
//     EXPECT_EQ(pedir(kelo, "hola"), "Hola.");
//   }
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_openai.h"
#include "fakes/fake_telegram.h"
#include "fakes/mosquitto.h"
#include "support/proceso_kelo.h"

namespace kelo::test {

// What a suite runs beside the program.
struct ServiciosE2E {
  bool broker = true;              // mosquitto, MQTT enabled in config.json, the client
  bool openai = true;              // the OpenAI fake (else a closed loopback port)
  bool telegram = false;           // the Telegram fake, its token in config.json
  std::string tema = "kelo/casa";  // MQTT_BASE_TOPIC
  // The broker (and the client) come up only at levantar_broker(), after the program has
  // started; the program has a user of its own on it (kUsuarioKelo).
  bool broker_tarde = false;
};

class PruebaE2E : public ::testing::Test {
 protected:
  explicit PruebaE2E(ServiciosE2E servicios = {});
  void SetUp() override;

  // Starts the broker and the client now, for a suite that needs MQTT in some tests only.
  ::testing::AssertionResult iniciar_mqtt();
  bool con_mqtt() const { return mqtt_ != nullptr; }
  // With broker_tarde: starts the broker on the port the program was given, connects the
  // client and subscribes it, and only then lets the program in (until then it is refused,
  // so nothing it sends can come before the client listens). Waits for nothing else.
  ::testing::AssertionResult levantar_broker();
  static constexpr const char* kUsuarioKelo = "kelo";
  static constexpr const char* kClaveKelo = "clave-de-kelo";

  // config.json and endpoints for the running services: the fake's API key, MQTT pointing
  // at the broker, the Telegram token, the URLs of the fakes (and the connectivity probe
  // at the Telegram fake, which stands for the internet).
  OpcionesKelo opciones() const;

  // Starts the program; with MQTT (not broker_tarde), waits until its bridge says "online".
  ::testing::AssertionResult arrancar(ProcesoKelo& kelo, std::chrono::seconds espera = std::chrono::seconds(60));

  // ---- MQTT (the client subscribed to <tema>/#)
  fakes::MqttTestClient& mqtt() { return *mqtt_; }
  std::string tema(const std::string& sufijo) const { return servicios_.tema + "/" + sufijo; }
  // A message on <tema>/<sufijo> (already received or arriving in time) matching `pred`.
  std::optional<fakes::MqttMessage> mensaje(const std::string& sufijo,
                                            const std::function<bool(const std::string& payload)>& pred,
                                            std::chrono::milliseconds espera = std::chrono::seconds(60));
  // A reply on <tema>/response matching `pred`.
  std::optional<fakes::MqttMessage> respuesta(const std::function<bool(const std::string& payload)>& pred,
                                              std::chrono::milliseconds espera = std::chrono::seconds(60));
  // Waits for {"state": <estado>, ...} on <tema>/status.
  bool esperar_estado(const std::string& estado, std::chrono::milliseconds espera = std::chrono::seconds(60));
  // Waits for the end of a turn started since the last clear: an "inactivo" on
  // <tema>/status after a busy state ("escuchando", "pensando", "hablando", "error"...).
  // An "inactivo" published on its own (a detail shown beside the idle word, such as the
  // document index's progress) does not end it.
  bool esperar_fin_de_turno(std::chrono::milliseconds espera = std::chrono::seconds(60));
  // Every state published on <tema>/status so far, in order.
  std::vector<std::string> estados() const;
  // Forgets what was received, publishes `texto` on <tema>/cmd and returns the reply
  // (empty, with a failure added, when none comes).
  std::string pedir(const ProcesoKelo& kelo, const std::string& texto,
                    std::chrono::milliseconds espera = std::chrono::seconds(20));

  // ---- Telegram: what the bot sent with `method`, once there are `n` (or at the time-out).
  std::vector<fakes::SentMessage> esperar_envios(const std::string& method, size_t n,
                                                 std::chrono::milliseconds espera = std::chrono::seconds(60));

  ServiciosE2E servicios_;
  fakes::Mosquitto broker_;
  fakes::FakeOpenAI ai_;
  fakes::FakeTelegram tg_;
  std::unique_ptr<fakes::MqttTestClient> mqtt_;
};

}  // namespace kelo::test
