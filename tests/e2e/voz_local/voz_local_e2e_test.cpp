// The real binary with the speech service refusing every request: a reminder that fires
// is still heard on the (virtual) output device, spoken by the local voice, and the
// console says once that the local voice is in use.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "fakes/fake_openai.h"
#include "fakes/mosquitto.h"
#include "integration/audio/alsa_virtual.h"
#include "kelo/reminders/fechas.h"
#include "support/proceso_kelo.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string BASE = "kelo/prueba-voz-local";

TEST(VozLocalE2E, UnRecordatorioSeOyeSinServicioDeVoz) {
  fakes::Mosquitto broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  fakes::MqttTestClient mqtt(broker.host(), broker.port());
  ASSERT_TRUE(mqtt.connect());
  ASSERT_TRUE(mqtt.subscribe(BASE + "/#"));
  fakes::FakeOpenAI ai;
  ai.start();
  ai.set_hook(fakes::kSpeech, [](const fakes::Request&) -> std::optional<fakes::FakeReply> {
    fakes::FakeReply r;
    r.status = 503;
    r.body = R"({"error": {"message": "Service Unavailable", "type": "server_error"}})";
    return r;
  });
  CarpetaTemporal tmp("kelo-voz-local-e2e");
  AlsaVirtual alsa(tmp.ruta() / "alsa", std::string());

  OpcionesKelo op;
  util::json cfg = config_prueba(ai.api_key());
  cfg["MQTT_ENABLED"] = true;
  cfg["MQTT_BROKER"] = broker.host();
  cfg["MQTT_PORT"] = std::to_string(broker.port());
  cfg["MQTT_BASE_TOPIC"] = BASE;
  op.config = cfg;
  op.openai_base_url = ai.base_url();
  op.entorno["ALSA_CONFIG_PATH"] = alsa.config().string();
  const std::string when = reminders::formatear_iso(reminders::momento_local(std::chrono::system_clock::now() + 15s));
  op.preparar = [when](const fs::path& base) {
    std::ofstream(base / "recordatorios_kelo.json") << R"([
    {
        "id": "0123456789abcdef0123456789abcdef",
        "text": "llamar al fontanero",
        "when": ")" + when + R"(",
        "created_at": "2024-03-04T20:00:00",
        "done": false
    }
])";
  };
  ProcesoKelo kelo(op);
  kelo.iniciar();
  auto aviso = mqtt.wait_for(
      [](const fakes::MqttMessage& m) {
        return m.topic == BASE + "/response" && m.payload == "Recordatorio: llamar al fontanero";
      },
      90s);
  ASSERT_TRUE(aviso) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("⚠️ Servicio de voz no disponible, KELO habla con la voz local: ", 30))
      << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("🔊 Reproduciendo respuesta de KELO en la computadora...", 30)) << kelo.salida();
  // A second of speech or more reached the output device.
  ASSERT_TRUE(alsa.esperar_bytes(48000, 30)) << kelo.salida();
  EXPECT_GE(ai.count("/audio/speech"), 1u);
  EXPECT_EQ(kelo.contar("Servicio de voz no disponible"), 1u) << kelo.salida();
  EXPECT_EQ(kelo.contar("❌ Error al generar audio"), 0u) << kelo.salida();
}

}  // namespace
}  // namespace kelo::test
