// Reminders through the real binary over MQTT: created by a command, announced a minute
// later on <base>/response, confirmed, and kept in recordatorios_kelo.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/fake_openai.h"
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

  // A minute after it was made, and announced no earlier than that: the moments the
  // program itself wrote, so a slow machine cannot move them.
  auto aviso = respuesta([](const std::string& p) { return p == "Recordatorio: revisar horno"; }, 100s);
  ASSERT_TRUE(aviso) << kelo.salida();

  util::json j = util::json::parse(leer(archivo));
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["awaiting_ack"], true);
  EXPECT_EQ(j[0]["repeat_count"], 1);
  ASSERT_TRUE(j[0]["last_fired_at"].is_string());
  const auto cuando = reminders::parsear_iso(j[0]["when"].get<std::string>());
  const auto creado_en = reminders::parsear_iso(j[0]["created_at"].get<std::string>());
  const auto disparado = reminders::parsear_iso(j[0]["last_fired_at"].get<std::string>());
  ASSERT_TRUE(cuando && creado_en && disparado) << j.dump();
  EXPECT_NEAR(std::chrono::duration<double>(*cuando - *creado_en).count(), 60.0, 1.0) << j.dump();
  EXPECT_GE(*disparado, *cuando) << j.dump();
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

// Everyday phrases: an hour with its part of the day, the other ways of asking for a
// reminder, the questions that list them, deletion by the name as said, and a request
// that cannot be read answered by the reminders themselves, never by the chat model.
TEST_F(RecordatoriosE2E, FrasesCotidianas) {
  fakes::FakeOpenAI ai;
  ai.start();
  ai.set_default_chat("{}");  // the memory model finds nothing to keep
  OpcionesKelo op = opciones();
  (*op.config)["OPENAI_API_KEY"] = ai.api_key();
  op.openai_base_url = ai.base_url();
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));

  // The moment a phrase means when said at `now`: `dias` days ahead, or the next
  // `weekday` (a week ahead on that same day), or today / tomorrow for a daily one.
  struct Caso {
    std::string texto;
    int hora, minuto;
    int dias;     // with weekday < 0
    int weekday;  // 0 = lunes, or -1
    bool diario;
    std::string mensaje;
  };
  auto momento = [](const Caso& c, reminders::Momento now) {
    auto p = reminders::partes(now);
    auto hoy = reminders::crear_momento(p.year, p.month, p.day).value();
    long long dias = c.dias;
    if (c.weekday >= 0) dias = (c.weekday - p.weekday + 7) % 7 == 0 ? 7 : (c.weekday - p.weekday + 7) % 7;
    auto m = reminders::sumar_dias(hoy, dias) + std::chrono::hours{c.hora} + std::chrono::minutes{c.minuto};
    if (c.diario && m <= now) m = reminders::sumar_dias(m, 1);
    return m;
  };
  auto respuesta_de = [](const Caso& c, reminders::Momento m) {
    if (c.diario)
      return "Listo. Te lo recordaré todos los días a las " + reminders::formatear(m, "%H:%M: ") + c.mensaje;
    return "Listo. Te lo recuerdo el " + reminders::formatear(m, "%d/%m a las %H:%M: ") + c.mensaje;
  };
  auto ahora = [] { return reminders::momento_local(std::chrono::system_clock::now()); };

  const std::vector<Caso> casos = {
      {"recuérdame el viernes a las 5 de la tarde llamar al dentista", 17, 0, 0, 4, false, "llamar al dentista"},
      {"avísame mañana a las 7 de la mañana regar las plantas", 7, 0, 1, -1, false, "regar las plantas"},
      {"pon un recordatorio mañana a las 9 de la noche para sacar la basura", 21, 0, 1, -1, false, "sacar basura"},
      {"Agenda el sábado a las diez de la mañana la revisión del coche", 10, 0, 0, 5, false, "revisión del coche"},
      {"crea un recordatorio todos los días a las 10 por la noche tomar la pastilla", 22, 0, 0, -1, true,
       "tomar pastilla"},
  };
  std::vector<std::pair<std::string, std::string>> guardados;  // (when, text)
  for (const auto& c : casos) {
    // A phrase said just before midnight may be read on either side of it.
    const auto antes = momento(c, ahora());
    const std::string r = pedir(kelo, c.texto);
    const auto despues = momento(c, ahora());
    const auto m = r == respuesta_de(c, despues) ? despues : antes;
    EXPECT_EQ(r, respuesta_de(c, m)) << c.texto;
    guardados.emplace_back(reminders::formatear_iso(m), c.mensaje);
  }

  // Asked for clearly but not readable: the reminders' own answer.
  const std::string no_entendi = "No entendí la fecha. Di algo como 'mañana' o 'viernes'.";
  EXPECT_EQ(pedir(kelo, "avísame cuando llegue el paquete"), no_entendi);
  EXPECT_EQ(pedir(kelo, "pon un recordatorio"), no_entendi);

  auto lista = [](std::vector<std::pair<std::string, std::string>> v) {
    std::sort(v.begin(), v.end());
    std::string out = "Recordatorios:";
    for (size_t i = 0; i < v.size(); ++i) {
      auto m = reminders::parsear_iso(v[i].first).value();
      out += "\n" + std::to_string(i + 1) + ". " + reminders::formatear(m, "%d/%m %H:%M") +
             (v[i].second == "tomar pastilla" ? " (diario)" : "") + " - " + v[i].second;
    }
    return out;
  };
  EXPECT_EQ(pedir(kelo, "¿Qué recordatorios tengo?"), lista(guardados));

  EXPECT_EQ(pedir(kelo, "borra el recordatorio de la basura"), "Listo, borré el recordatorio: sacar basura");
  guardados.erase(guardados.begin() + 2);
  EXPECT_EQ(pedir(kelo, "¿tengo recordatorios?"), lista(guardados));
  EXPECT_EQ(ai.count("/chat/completions"), 0u);

  // The file keeps the moments and the cleaned texts, in creation order.
  util::json j = util::json::parse(leer(kelo.base_dir() / "recordatorios_kelo.json"));
  ASSERT_EQ(j.size(), guardados.size());
  for (size_t i = 0; i < guardados.size(); ++i) {
    EXPECT_EQ(j[i]["when"], guardados[i].first);
    EXPECT_EQ(j[i]["text"], guardados[i].second);
  }
  EXPECT_EQ(j[3]["repeat"], "daily");

  // "ver los ..." about something else is a question for the chat model.
  ai.push_chat("Los goles están en el resumen del partido.");
  EXPECT_EQ(pedir(kelo, "quiero ver los goles del partido"), "Los goles están en el resumen del partido.");
}

}  // namespace
}  // namespace kelo::test
