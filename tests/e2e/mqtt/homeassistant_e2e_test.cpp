// What Home Assistant finds on the broker: the retained discovery configs of the device
// "Kelo", its command entity driving a real turn, and the entities removed again when
// discovery is turned off.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "support/archivos.h"
#include "support/prueba_e2e.h"

using kelo::test::OpcionesKelo;
using kelo::test::ProcesoKelo;
using kelo::util::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class HomeAssistantE2E : public kelo::test::PruebaE2E {
 protected:
  HomeAssistantE2E() : PruebaE2E({.tema = "hogar/kelo"}) {}

  // A client of its own, subscribed to `filtro`.
  std::unique_ptr<kelo::fakes::MqttTestClient> cliente(const std::string& filtro) {
    auto c = std::make_unique<kelo::fakes::MqttTestClient>(broker_.host(), broker_.port());
    EXPECT_TRUE(c->connect());
    EXPECT_TRUE(c->subscribe(filtro));
    return c;
  }

  // The messages on "/config" topics, empty or not as asked, once `n` different topics
  // have had one; by topic.
  static std::map<std::string, kelo::fakes::MqttMessage> esperar_configs(kelo::fakes::MqttTestClient& c, size_t n,
                                                                         bool vacios = false) {
    auto cuenta = [vacios](const kelo::fakes::MqttMessage& m) {
      return m.topic.ends_with("/config") && m.payload.empty() == vacios;
    };
    std::set<std::string> vistos;
    c.wait_for(
        [&](const kelo::fakes::MqttMessage& m) {
          if (cuenta(m)) vistos.insert(m.topic);
          return vistos.size() == n;
        },
        30s);
    std::map<std::string, kelo::fakes::MqttMessage> out;
    for (const auto& m : c.messages())
      if (cuenta(m)) out[m.topic] = m;
    return out;
  }
};

TEST_F(HomeAssistantE2E, RetainedConfigsACommandEntityThatIsAnsweredAndRemovalWhenTurnedOff) {
  ai_.push_chat("Son las cinco de la tarde.");
  std::set<std::string> temas;
  std::string id_archivo;
  {
    ProcesoKelo kelo(opciones());
    ASSERT_TRUE(arrancar(kelo)) << kelo.salida();
    // Home Assistant subscribes later: it gets every config as retained.
    auto ha = cliente("homeassistant/#");
    auto configs = esperar_configs(*ha, 4);
    ASSERT_EQ(configs.size(), 4u) << kelo.salida();
    json orden;
    for (const auto& [topico, m] : configs) {
      SCOPED_TRACE(topico);
      temas.insert(topico);
      EXPECT_TRUE(m.retain);
      ASSERT_TRUE(json::accept(m.payload)) << m.payload;
      json c = json::parse(m.payload);
      // Keys every discovered entity needs, and the device they share.
      for (const char* k : {"name", "unique_id", "device", "availability"}) EXPECT_TRUE(c.contains(k)) << k;
      EXPECT_EQ(c["device"]["name"], "Kelo");
      ASSERT_TRUE(c["device"]["identifiers"].is_array());
      EXPECT_EQ(c["availability"][0]["topic"], tema("status"));
      const std::string componente = topico.substr(14, topico.find('/', 14) - 14);  // after "homeassistant/"
      if (componente == "sensor") {
        EXPECT_TRUE(c.contains("state_topic"));
      } else {
        EXPECT_EQ(componente, "text");
        orden = c;
      }
    }
    ASSERT_TRUE(orden.is_object()) << "no text entity";
    EXPECT_EQ(orden["command_topic"], tema("cmd"));

    // What Home Assistant sends when the text entity is set: a real turn, answered.
    mqtt().clear();
    ha->publish(orden["command_topic"].get<std::string>(), "¿a qué hora cierra la farmacia?");
    auto r = respuesta([](const std::string& p) { return p == "Son las cinco de la tarde."; }, 30s);
    ASSERT_TRUE(r) << kelo.salida();

    id_archivo = kelo::test::leer(kelo.base_dir() / "kelo_id_dispositivo.txt");
    ASSERT_FALSE(id_archivo.empty());
    EXPECT_EQ((fs::status(kelo.base_dir() / "kelo_id_dispositivo.txt").permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    kelo.terminar();
  }

  // Discovery turned off, with the same state folder's identifier: the entities go.
  auto ha = cliente("homeassistant/#");
  OpcionesKelo op = opciones();
  op.entorno["KELO_HA_PREFIX"] = "";
  op.preparar = [&](const fs::path& base) { kelo::test::escribir(base / "kelo_id_dispositivo.txt", id_archivo); };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo)) << kelo.salida();
  auto vaciados = esperar_configs(*ha, 4, true);
  ASSERT_EQ(vaciados.size(), 4u) << kelo.salida();
  for (const auto& [topico, m] : vaciados) EXPECT_TRUE(temas.count(topico)) << topico;
  // A later subscriber finds nothing retained: everything the broker hands it on subscribing
  // comes before a message this client publishes afterwards.
  auto tarde = cliente("homeassistant/#");
  tarde->publish("homeassistant/fin", "fin");
  ASSERT_TRUE(tarde->wait_for_topic("homeassistant/fin"));
  for (const auto& m : tarde->messages()) EXPECT_EQ(m.topic, "homeassistant/fin") << m.payload;
}

}  // namespace
