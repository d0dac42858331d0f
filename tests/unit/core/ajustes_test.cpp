// The typed settings: what each kind of key reads from odd stored values, what it writes
// back, the file left byte for byte as it was, and who hears of a change and when.
#include "kelo/core/ajustes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "kelo/core/config.h"
#include "support/archivos.h"
#include "support/estado_global.h"
#include "util/sistema.h"

namespace fs = std::filesystem;
using kelo::util::json;
namespace core = kelo::core;
namespace aj = kelo::core::ajustes;

namespace {

using kelo::test::escribir;
using kelo::test::leer;

class Ajustes : public kelo::test::PruebaAislada {
 protected:
  fs::path archivo() const { return base() / "config.json"; }
  // A record holding `valor` under `clave` (and nothing else).
  static json con(const core::AjusteBase& a, const json& valor) { return json{{a.clave(), valor}}; }
};

// Each key type read from what a hand editor may leave in the file; a missing key reads
// as its default.
TEST_F(Ajustes, CadaTipoLeeLoQueHayEnElArchivo) {
  struct CasoTexto {
    json guardado;
    std::string texto;
  };
  for (const auto& c : std::vector<CasoTexto>{{"  sk-1 ", "  sk-1 "},
                                              {42, "42"},
                                              {1.5, "1.5"},
                                              {true, "True"},
                                              {nullptr, ""},
                                              {json::array({1, 2}), "[1, 2]"}}) {
    SCOPED_TRACE(c.guardado.dump());
    EXPECT_EQ(aj::MQTT_PASS.de(con(aj::MQTT_PASS, c.guardado)), c.texto);
    EXPECT_EQ(aj::MQTT_PASS.texto_de(con(aj::MQTT_PASS, c.guardado)), c.texto);
  }

  struct CasoInterruptor {
    json guardado;
    bool activo;
  };
  for (const auto& c : std::vector<CasoInterruptor>{{true, true},
                                                    {false, false},
                                                    {1, true},
                                                    {0, false},
                                                    {0.0, false},
                                                    {"true", true},
                                                    {"True", true},
                                                    {"False", true},  // any text but "" is on
                                                    {"", false},
                                                    {nullptr, false},
                                                    {json::array(), false},
                                                    {json::object({{"a", 1}}), true}}) {
    SCOPED_TRACE(c.guardado.dump());
    EXPECT_EQ(aj::MQTT_ENABLED.de(con(aj::MQTT_ENABLED, c.guardado)), c.activo);
  }

  struct CasoPuerto {
    json guardado;
    int puerto;
    std::string texto;  // as the MQTT window shows it
  };
  for (const auto& c : std::vector<CasoPuerto>{{"1884", 1884, "1884"},
                                               {" 8883 ", 8883, " 8883 "},
                                               {8883, 8883, "8883"},
                                               {"abc", 1883, "abc"},
                                               {"", 1883, ""},
                                               {"12x", 1883, "12x"},
                                               {"0", 1883, "0"},
                                               {"65536", 1883, "65536"},
                                               {"65535", 65535, "65535"},
                                               {1883.0, 1883, "1883.0"},
                                               {nullptr, 1883, ""}}) {
    SCOPED_TRACE(c.guardado.dump());
    EXPECT_EQ(aj::MQTT_PORT.de(con(aj::MQTT_PORT, c.guardado)), c.puerto);
    EXPECT_EQ(aj::MQTT_PORT.texto_de(con(aj::MQTT_PORT, c.guardado)), c.texto);
  }

  struct CasoTema {
    json guardado;
    std::string base;
  };
  for (const auto& c : std::vector<CasoTema>{{"/casa/kelo/", "casa/kelo"},
                                             {"  sala  ", "sala"},
                                             {" / ", "kelo/casa"},
                                             {"", "kelo/casa"},
                                             {nullptr, "kelo/casa"}}) {
    SCOPED_TRACE(c.guardado.dump());
    EXPECT_EQ(aj::MQTT_BASE_TOPIC.de(con(aj::MQTT_BASE_TOPIC, c.guardado)), c.base);
  }

  EXPECT_EQ(aj::TELEGRAM_ALLOWED_CHAT_IDS.de(con(aj::TELEGRAM_ALLOWED_CHAT_IDS, " 1;2, 3  4 ")),
            (std::set<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(aj::TELEGRAM_ALLOWED_CHAT_IDS.de(con(aj::TELEGRAM_ALLOWED_CHAT_IDS, 77)), (std::set<std::string>{"77"}));
  EXPECT_EQ(aj::TELEGRAM_NAME_MAP.de(con(aj::TELEGRAM_NAME_MAP, "Mamá=1; papá = 2")),
            (std::map<std::string, std::string>{{"mama", "1"}, {"papa", "2"}}));
  EXPECT_EQ(aj::TELEGRAM_NAME_MAP.de(con(aj::TELEGRAM_NAME_MAP, json{{"Ana", 111}})),
            (std::map<std::string, std::string>{{"ana", "111"}}));

  // Missing keys (and a record that is not an object) read as the defaults.
  for (const json& vacio : {json::object(), json(nullptr), json::array()}) {
    SCOPED_TRACE(vacio.dump());
    EXPECT_FALSE(aj::MQTT_ENABLED.de(vacio));
    EXPECT_EQ(aj::MQTT_PORT.de(vacio), 1883);
    EXPECT_EQ(aj::MQTT_PORT.texto_de(vacio), "1883");
    EXPECT_EQ(aj::MQTT_BASE_TOPIC.de(vacio), "kelo/casa");
    EXPECT_EQ(aj::MQTT_BASE_TOPIC.texto_de(vacio), "kelo/casa");
    EXPECT_EQ(aj::OPENAI_API_KEY.de(vacio), "");
    EXPECT_TRUE(aj::TELEGRAM_ALLOWED_CHAT_IDS.de(vacio).empty());
    EXPECT_TRUE(aj::TELEGRAM_NAME_MAP.de(vacio).empty());
  }
  // The default record is the declarations, in file order.
  std::vector<std::string> claves;
  for (const auto* a : aj::todos()) claves.push_back(a->clave());
  std::vector<std::string> en_el_registro;
  const json defecto = core::config_por_defecto();
  for (auto it = defecto.begin(); it != defecto.end(); ++it) en_el_registro.push_back(it.key());
  EXPECT_EQ(claves, en_el_registro);
  EXPECT_EQ(claves.size(), 12u);
}

// What a writer gives is stored as the file has always held it; a save of one key leaves
// every other byte of a user's file as it was.
TEST_F(Ajustes, LoQueSeEscribeQuedaComoSiempreYElRestoIntacto) {
  const std::string usuario =
      "{\n"
      "    \"MQTT_PORT\": 8883,\n"
      "    \"mi_clave\": [\n"
      "        1\n"
      "    ],\n"
      "    \"TELEGRAM_NAME_MAP\": {\n"
      "        \"Ána\": \"1\"\n"
      "    },\n"
      "    \"MQTT_ENABLED\": \"True\",\n"
      "    \"MQTT_BASE_TOPIC\": \"/casa/\"\n"
      "}";
  escribir(archivo(), usuario);
  // Unchanged values written back: the file reads as before, then the defaults appended.
  ASSERT_TRUE(core::guardar_ajustes(core::Cambios().poner(aj::MQTT_BASE_TOPIC, "/casa/")));
  const std::string anadido =
      ",\n"
      "    \"OPENAI_API_KEY\": \"\",\n"
      "    \"puerto_forzado\": \"\",\n"
      "    \"TELEGRAM_TOKEN\": \"\",\n"
      "    \"TELEGRAM_CHAT_ID\": \"\",\n"
      "    \"TELEGRAM_ALLOWED_CHAT_IDS\": \"\",\n"
      "    \"MQTT_BROKER\": \"\",\n"
      "    \"MQTT_USER\": \"\",\n"
      "    \"MQTT_PASS\": \"\"\n"
      "}";
  const std::string completo = usuario.substr(0, usuario.size() - 2) + anadido;
  EXPECT_EQ(leer(archivo()), completo);
  EXPECT_EQ(fs::status(archivo()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  struct Caso {
    std::function<void(core::Cambios&)> poner;
    std::string linea;  // how the key's line reads after the save
  };
  const std::vector<Caso> casos = {
      {[](core::Cambios& c) { c.poner(aj::MQTT_PORT, ""); }, "\"MQTT_PORT\": \"1883\""},
      {[](core::Cambios& c) { c.poner(aj::MQTT_PORT, "1884"); }, "\"MQTT_PORT\": \"1884\""},
      {[](core::Cambios& c) { c.poner(aj::MQTT_ENABLED, true); }, "\"MQTT_ENABLED\": true"},
      {[](core::Cambios& c) { c.poner(aj::MQTT_BASE_TOPIC, ""); }, "\"MQTT_BASE_TOPIC\": \"\""},
      {[](core::Cambios& c) { c.poner(aj::MQTT_PASS, "  con blancos "); }, "\"MQTT_PASS\": \"  con blancos \""},
      {[](core::Cambios& c) { c.poner(aj::TELEGRAM_NAME_MAP, "Mamá=4"); }, "\"TELEGRAM_NAME_MAP\": \"Mamá=4\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linea);
    core::Cambios cambios;
    c.poner(cambios);
    ASSERT_TRUE(core::guardar_ajustes(cambios));
    const std::string t = leer(archivo());
    EXPECT_NE(t.find("    " + c.linea), std::string::npos) << t;
    // The key keeps its place: the unknown key still follows the port.
    EXPECT_LT(t.find("\"MQTT_PORT\""), t.find("\"mi_clave\""));
  }
}

// A broken file is kept aside before a save writes over it, as guardar_config does.
TEST_F(Ajustes, UnArchivoRotoSeApartaAntesDeGuardar) {
  const std::string roto = "{\"OPENAI_API_KEY\": \"sk-1\",, }";
  escribir(archivo(), roto);
  ASSERT_TRUE(aj::MQTT_BROKER.fijar("casa.local"));
  bool apartado = false;
  for (const auto& e : fs::directory_iterator(base()))
    if (e.path().filename().string().rfind("config.json.bad-", 0) == 0) apartado = leer(e.path()) == roto;
  EXPECT_TRUE(apartado);
  EXPECT_EQ(aj::MQTT_BROKER.valor(), "casa.local");
}

// A subscription hears of a save that changed its key once, not of a save that did not,
// on the saving thread and with the settings free (it may save again itself).
TEST_F(Ajustes, ElAvisoDeCambioLlegaUnaVezPorCambioYSinCerrojo) {
  escribir(archivo(), "{\"MQTT_BROKER\": \"a\"}");
  std::vector<std::string> brokers;
  std::vector<std::thread::id> hilos;
  int grupo = 0;
  core::Suscripcion s = aj::MQTT_BROKER.al_cambiar([&](const std::string& b) {
    brokers.push_back(b);
    hilos.push_back(std::this_thread::get_id());
    // Not under the settings lock: a save from the callback goes through.
    if (b == "b") {
      EXPECT_TRUE(aj::MQTT_USER.fijar("desde-el-aviso"));
    }
  });
  core::Suscripcion g = core::al_cambiar({&aj::MQTT_BROKER, &aj::MQTT_PORT}, [&](const json& cfg) {
    ++grupo;
    EXPECT_EQ(aj::MQTT_BROKER.de(cfg), aj::MQTT_BROKER.valor());  // the saved record
  });

  aj::MQTT_BROKER.fijar("a");  // unchanged: no call
  EXPECT_TRUE(brokers.empty());
  EXPECT_EQ(grupo, 0);
  aj::OPENAI_API_KEY.fijar("sk-x");  // another key: no call
  EXPECT_TRUE(brokers.empty());

  // Two keys of the group in one save: the group hears once.
  core::guardar_ajustes(core::Cambios().poner(aj::MQTT_BROKER, "b").poner(aj::MQTT_PORT, "1999"));
  EXPECT_EQ(brokers, (std::vector<std::string>{"b"}));
  EXPECT_EQ(grupo, 1);
  EXPECT_EQ(aj::MQTT_USER.valor(), "desde-el-aviso");

  std::thread([] { aj::MQTT_BROKER.fijar("c"); }).join();
  ASSERT_EQ(hilos.size(), 2u);
  EXPECT_EQ(hilos[0], std::this_thread::get_id());
  EXPECT_NE(hilos[1], std::this_thread::get_id());
  EXPECT_EQ(grupo, 2);

  s.cancelar();
  aj::MQTT_BROKER.fijar("d");
  EXPECT_EQ(brokers.size(), 2u);  // cancelled: no more calls
  EXPECT_EQ(grupo, 3);
}

// Saves from several threads at once lose none of each other's keys.
TEST_F(Ajustes, GuardadosALaVezNoSePisan) {
  std::vector<std::thread> hilos;
  const std::vector<const core::AjusteTexto*> claves = {&aj::MQTT_BROKER, &aj::MQTT_USER, &aj::TELEGRAM_TOKEN,
                                                        &aj::puerto_forzado};
  for (const auto* a : claves)
    hilos.emplace_back([a] {
      for (int i = 0; i < 10; ++i) a->fijar(a->clave() + std::to_string(i));
    });
  for (auto& h : hilos) h.join();
  for (const auto* a : claves) EXPECT_EQ(a->valor(), a->clave() + "9");
}

// The running Telegram settings follow what a save changed, and only that.
TEST_F(Ajustes, LosAjustesDeTelegramSiguenLosCambios) {
  json cfg = core::config_por_defecto();
  cfg["TELEGRAM_TOKEN"] = "1:a";
  cfg["TELEGRAM_ALLOWED_CHAT_IDS"] = "5 6";
  core::guardar_config(cfg);
  core::actualizar_ajustes_telegram_desde_config(cfg);

  aj::TELEGRAM_TOKEN.fijar(" 2:b ");
  EXPECT_EQ(core::ajustes_telegram().telegram_token, "2:b");
  aj::TELEGRAM_CHAT_ID.fijar("7");
  EXPECT_EQ(core::ajustes_telegram().telegram_chat_id, "7");
  EXPECT_EQ(core::ajustes_telegram().telegram_allowed_chat_ids, (std::set<std::string>{"5", "6"}));
  aj::TELEGRAM_ALLOWED_CHAT_IDS.fijar("");
  EXPECT_EQ(core::ajustes_telegram().telegram_allowed_chat_ids, (std::set<std::string>{"7"}));
  aj::TELEGRAM_NAME_MAP.fijar("Ána=9");
  EXPECT_EQ(core::ajustes_telegram().telegram_name_map, (std::map<std::string, std::string>{{"ana", "9"}}));
  aj::TELEGRAM_TOKEN.fijar("");
  EXPECT_FALSE(core::ajustes_telegram().telegram_token);
}

// The OpenAI key: config.json's, else the environment's.
TEST_F(Ajustes, LaClaveDeOpenAIVieneDelArchivoOElEntorno) {
  const auto previa = kelo::util::variable_entorno("OPENAI_API_KEY");
  kelo::util::fijar_variable_entorno("OPENAI_API_KEY", " sk-entorno ");
  aj::OPENAI_API_KEY.fijar("  ");
  EXPECT_EQ(core::clave_openai(), "sk-entorno");
  aj::OPENAI_API_KEY.fijar(" sk-archivo ");
  EXPECT_EQ(core::clave_openai(), "sk-archivo");
  kelo::util::fijar_variable_entorno("OPENAI_API_KEY", previa);
}

}  // namespace
