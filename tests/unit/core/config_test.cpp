/*
 * Checks the path of the settings from config.json to the running program: cargar_config reads and
 * completes the file, guardar_config writes it back, and actualizar_ajustes_telegram_desde_config
 * turns the result into the shared Telegram settings. Loading creates a missing file but leaves a
 * partial or broken one as it was; a save is what rewrites it. The Telegram parsers are tested
 * alone on JSON values. The last test needs the order save, apply, learn, because learning an
 * owner depends on the running settings and also changes the file.
 */
#include "kelo/core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archivos.h"
#include "support/estado_global.h"

namespace fs = std::filesystem;
using kelo::util::json;
namespace core = kelo::core;

namespace {

using kelo::test::escribir;
using kelo::test::leer;

class ConfigTest : public kelo::test::PruebaAislada {
 protected:
  fs::path archivo() const { return base() / "config.json"; }
  std::vector<std::string> lineas() const { return consola_.lineas(); }
};

// The exact bytes of a new file: key order, four-space indent and no newline at the end. MQTT_PORT
// is a string while MQTT_ENABLED is a real boolean, so changing a type or moving a key breaks the
// comparison.
const char* kDefecto =
    "{\n"
    "    \"OPENAI_API_KEY\": \"\",\n"
    "    \"puerto_forzado\": \"\",\n"
    "    \"TELEGRAM_TOKEN\": \"\",\n"
    "    \"TELEGRAM_CHAT_ID\": \"\",\n"
    "    \"TELEGRAM_ALLOWED_CHAT_IDS\": \"\",\n"
    "    \"TELEGRAM_NAME_MAP\": \"\",\n"
    "    \"MQTT_ENABLED\": false,\n"
    "    \"MQTT_BROKER\": \"\",\n"
    "    \"MQTT_PORT\": \"1883\",\n"
    "    \"MQTT_USER\": \"\",\n"
    "    \"MQTT_PASS\": \"\",\n"
    "    \"MQTT_BASE_TOPIC\": \"kelo/casa\"\n"
    "}";

TEST_F(ConfigTest, MissingFileIsCreatedWithTheTwelveKeysPrivately) {
  json cfg = core::cargar_config();
  EXPECT_EQ(leer(archivo()), kDefecto);
  EXPECT_EQ(cfg, core::config_por_defecto());
  struct stat st {};
  ASSERT_EQ(::stat(archivo().c_str(), &st), 0);
  // The mask drops the file-type bits. What remains must be read and write for the owner alone, as
  // the file holds the API key and tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_GE(lineas().size(), 2u);
  EXPECT_EQ(lineas()[0], "⚠️ No se encontró " + archivo().string() + ". Se creó uno nuevo.");
  EXPECT_EQ(lineas()[1], "   Edita ese archivo y pon tu OPENAI_API_KEY y (opcional) TELEGRAM_TOKEN.");
}

TEST_F(ConfigTest, PartialFileIsCompletedInMemoryOnly) {
  escribir(archivo(), "{\"OPENAI_API_KEY\": \"sk-1\"}");
  json cfg = core::cargar_config();
  // One key comes from the file and eleven are filled in from the defaults.
  ASSERT_EQ(cfg.size(), 12u);
  EXPECT_EQ(cfg.begin().key(), "OPENAI_API_KEY");
  EXPECT_EQ(cfg["OPENAI_API_KEY"], "sk-1");
  EXPECT_EQ(cfg["MQTT_BASE_TOPIC"], "kelo/casa");
  EXPECT_EQ(leer(archivo()), "{\"OPENAI_API_KEY\": \"sk-1\"}");
}

TEST_F(ConfigTest, BrokenFileGivesDefaultsAndIsKeptAsideBeforeASave) {
  // The doubled comma makes the text invalid JSON, although the key in it is still readable to a
  // person.
  const std::string roto = "{\"OPENAI_API_KEY\": \"sk-1\",, }";
  escribir(archivo(), roto);
  json cfg = core::cargar_config();
  EXPECT_EQ(cfg, core::config_por_defecto());
  EXPECT_EQ(leer(archivo()), roto);  // reading never rewrites it
  ASSERT_GE(lineas().size(), 2u);
  // rfind with position 0 is a prefix test; what follows the colon is left open because it depends
  // on the parser's message.
  EXPECT_EQ(lineas()[0].rfind("⚠️ Error leyendo " + archivo().string() + ": ", 0), 0u);
  EXPECT_EQ(lineas()[1], "   Usando configuración por defecto (sin API key ni Telegram).");

  // A save over the broken file keeps the user's text aside.
  core::guardar_config(cfg);
  // The end of the kept file's name is not fixed, so the directory is searched by prefix and the
  // content compared with the broken text.
  bool apartado = false;
  for (const auto& e : fs::directory_iterator(base()))
    if (e.path().filename().string().rfind("config.json.bad-", 0) == 0) apartado = leer(e.path()) == roto;
  EXPECT_TRUE(apartado);
  EXPECT_EQ(leer(archivo()), kDefecto);
}

TEST_F(ConfigTest, UnknownKeysStayInPlaceThroughReadAndSave) {
  escribir(archivo(), "{\"OPENAI_API_KEY\": \"k\", \"mi_clave\": [1, 2], \"MQTT_PORT\": \"1999\"}");
  json cfg = core::cargar_config();
  cfg["TELEGRAM_CHAT_ID"] = "55";
  core::guardar_config(cfg);
  std::string t = leer(archivo());
  // Keys from the file keep their order, the unknown one included, and missing defaults such as
  // puerto_forzado come after them.
  EXPECT_LT(t.find("\"OPENAI_API_KEY\""), t.find("\"mi_clave\""));
  EXPECT_LT(t.find("\"mi_clave\""), t.find("\"MQTT_PORT\": \"1999\""));
  EXPECT_LT(t.find("\"MQTT_PORT\""), t.find("\"puerto_forzado\""));
  EXPECT_NE(t.find("\"mi_clave\": [\n        1,\n        2\n    ]"), std::string::npos);
  EXPECT_EQ(lineas().back(), "💾 Configuración actualizada (incluyendo TELEGRAM_CHAT_ID si se detectó).");
}

TEST(TelegramParsers, AllowedIds) {
  // Semicolons, commas and blanks all separate ids, and a run of them counts as one: "789  10"
  // gives two ids with no empty one between.
  EXPECT_EQ(core::parsear_telegram_allowed_ids(json("123; 456,789  10")),
            (std::set<std::string>{"123", "456", "789", "10"}));
  EXPECT_TRUE(core::parsear_telegram_allowed_ids(json("")).empty());
  EXPECT_TRUE(core::parsear_telegram_allowed_ids(json(nullptr)).empty());
  EXPECT_EQ(core::parsear_telegram_allowed_ids(json("7,7;7")), (std::set<std::string>{"7"}));
}

TEST(TelegramParsers, NameMap) {
  // Names are folded to lower case without accents, and blanks around the name and id are removed.
  // "malo" has no "=" and "Pepe=" has no id, so both are dropped without affecting the good pairs.
  auto m = core::parsear_telegram_name_map(json("Ána=111, Luis = 222;malo\nPepe="));
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"ana", "111"}, {"luis", "222"}}));
  json obj = json::object();
  // A numeric id in a JSON object must come out as text, like the ids read from a string.
  obj["Ana"] = 111;
  EXPECT_EQ(core::parsear_telegram_name_map(obj), (std::map<std::string, std::string>{{"ana", "111"}}));
  // A later pair with the same folded name wins; the id keeps its own "=".
  EXPECT_EQ(core::parsear_telegram_name_map(json("ANA=1;ana=2=3")),
            (std::map<std::string, std::string>{{"ana", "2=3"}}));
  EXPECT_TRUE(core::parsear_telegram_name_map(json(nullptr)).empty());
}

TEST_F(ConfigTest, RunningTelegramSettingsAndOwnerLearning) {
  json cfg = core::config_por_defecto();
  cfg["TELEGRAM_TOKEN"] = "  123:abc  ";
  cfg["TELEGRAM_CHAT_ID"] = " 42 ";
  core::guardar_config(cfg);
  core::actualizar_ajustes_telegram_desde_config(cfg);
  auto a = core::ajustes_telegram();
  EXPECT_EQ(a.telegram_token, "123:abc");
  // TELEGRAM_ALLOWED_CHAT_IDS is empty here, so the owner's chat becomes the one allowed id.
  EXPECT_EQ(a.telegram_allowed_chat_ids, (std::set<std::string>{"42"}));

  // With an owner already set, nothing is written or printed.
  consola_.limpiar();
  core::actualizar_telegram_chat_id_nuevo("99");
  EXPECT_TRUE(lineas().empty());
  EXPECT_EQ(core::ajustes_telegram().telegram_chat_id, "42");

  cfg["TELEGRAM_CHAT_ID"] = "";
  // The owner is cleared in the file and in the running settings, so that both start out without
  // one.
  core::guardar_config(cfg);
  core::actualizar_ajustes_telegram_desde_config(cfg);
  // Saving prints a line of its own; it is cleared so that the first line checked below comes from
  // learning the owner.
  consola_.limpiar();
  core::actualizar_telegram_chat_id_nuevo("99");
  EXPECT_EQ(core::ajustes_telegram().telegram_chat_id, "99");
  // Read back from disk to show that the learned id was saved as well as set in memory.
  EXPECT_EQ(core::cargar_config()["TELEGRAM_CHAT_ID"], "99");
  ASSERT_FALSE(lineas().empty());
  EXPECT_EQ(lineas()[0], "📲 TELEGRAM_CHAT_ID detectado automáticamente: 99");
}

}  // namespace
