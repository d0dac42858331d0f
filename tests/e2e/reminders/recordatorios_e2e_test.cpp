// Reminders through the real binary over MQTT: created by a command, announced a minute
// later on <base>/response, confirmed, and kept in recordatorios_kelo.json.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelo/reminders/fechas.h"
#include "support/archivos.h"
#include "support/prueba_e2e.h"
#include "util/regex.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string BASE = "kelo/prueba-rec";

// The broker and MQTT under BASE; no OpenAI fake (a closed loopback port): reminders are
// handled without the model.
class RecordatoriosE2E : public PruebaE2E {
 protected:
  RecordatoriosE2E() : PruebaE2E({.openai = false, .tema = BASE}) {}
};

TEST_F(RecordatoriosE2E, CreadoPorMqttSeAnunciaAlMinutoYSeConfirma) {
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));

  ASSERT_TRUE(mqtt().publish(tema("cmd"), "recuérdame en 1 minuto revisar el horno"));
  auto listo = respuesta([](const std::string& p) { return p.rfind("Listo. Te lo recuerdo el ", 0) == 0; }, 30s);
  ASSERT_TRUE(listo) << kelo.salida();
  const auto creado = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      util::re::fullmatch(R"(Listo\. Te lo recuerdo el \d\d/\d\d a las \d\d:\d\d: revisar horno)", listo->payload))
      << listo->payload;

  // The file as written at creation.
  const fs::path archivo = kelo.base_dir() / "recordatorios_kelo.json";
  std::string texto = leer(archivo);
  const std::string patron = R"(\[\n    \{\n)"
                             R"(        "id": "[0-9a-f]{32}",\n)"
                             R"(        "text": "revisar horno",\n)"
                             R"(        "when": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?",\n)"
                             R"(        "created_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?",\n)"
                             R"(        "done": false,\n)"
                             R"(        "chat_id": "",\n)"
                             R"(        "repeat": "",\n)"
                             R"(        "weekday": "",\n)"
                             R"(        "next_cycle_at": "",\n)"
                             R"(        "awaiting_ack": false,\n)"
                             R"(        "repeat_count": 0,\n)"
                             R"(        "next_repeat_at": ""\n)"
                             R"(    \}\n\])";
  EXPECT_TRUE(util::re::fullmatch(patron, texto)) << texto;

  // About a minute later (plus at most one scheduler pass).
  auto aviso = respuesta([](const std::string& p) { return p == "Recordatorio: revisar horno"; }, 100s);
  ASSERT_TRUE(aviso) << kelo.salida();
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - creado).count();
  EXPECT_GT(segundos, 55.0);
  EXPECT_LT(segundos, 70.0);

  util::json j = util::json::parse(leer(archivo));
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["awaiting_ack"], true);
  EXPECT_EQ(j[0]["repeat_count"], 1);
  EXPECT_TRUE(j[0]["last_fired_at"].is_string());
  EXPECT_NE(j[0]["next_repeat_at"], "");

  ASSERT_TRUE(mqtt().publish(tema("cmd"), "gracias"));
  ASSERT_TRUE(respuesta([](const std::string& p) { return p == "Perfecto, recordatorio confirmado."; }, 30s))
      << kelo.salida();
  j = util::json::parse(leer(archivo));
  EXPECT_EQ(j[0]["done"], true);
  EXPECT_EQ(j[0]["awaiting_ack"], false);
  EXPECT_TRUE(j[0]["acknowledged_at"].is_string());

  ASSERT_TRUE(mqtt().publish(tema("cmd"), "lista los recordatorios"));
  EXPECT_TRUE(respuesta([](const std::string& p) { return p == "No tienes recordatorios activos."; }, 30s))
      << kelo.salida();
}

TEST_F(RecordatoriosE2E, LosRecordatoriosGuardadosSeCarganAlArrancar) {
  OpcionesKelo op = opciones();
  // Due shortly after start-up, written with a fraction of a second.
  std::string when = reminders::formatear_iso(reminders::momento_local(std::chrono::system_clock::now() + 20s));
  if (when.size() == 19) when += ".500000";
  op.preparar = [when](const fs::path& base) {
    std::ofstream(base / "recordatorios_kelo.json") << R"([
    {
        "id": "0123456789abcdef0123456789abcdef",
        "text": "llamar al fontanero",
        "when": ")" + when + R"(",
        "created_at": "2024-03-04T20:00:00",
        "done": false,
        "chat_id": "",
        "repeat": "",
        "weekday": "",
        "next_cycle_at": "",
        "awaiting_ack": false,
        "repeat_count": 0,
        "next_repeat_at": ""
    },
    {
        "id": "fedcba9876543210fedcba9876543210",
        "text": "terminado",
        "when": "2024-03-05T08:00:00",
        "created_at": "2024-03-04T20:00:00",
        "done": true
    }
])";
  };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  auto aviso = respuesta([](const std::string& p) { return p.rfind("Recordatorio: ", 0) == 0; }, 60s);
  ASSERT_TRUE(aviso) << kelo.salida();
  EXPECT_EQ(aviso->payload, "Recordatorio: llamar al fontanero");
  util::json j = util::json::parse(leer(kelo.base_dir() / "recordatorios_kelo.json"));
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["repeat_count"], 1);
  EXPECT_EQ(j[1]["done"], true);
  EXPECT_FALSE(j[1].contains("last_fired_at"));
}

}  // namespace
}  // namespace kelo::test
