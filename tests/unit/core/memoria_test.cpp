/*
 * Checks the user's memory from storage to prompt, along with two text classifiers. cargar_memoria
 * starts from the defaults and overlays the file, fusionar_memorias merges new facts into the
 * object it is given, guardar_memoria writes the result, and formatear_memoria_para_prompt turns
 * it into a paragraph for the model. The classifiers are plain functions of the text: one spots
 * orders to save something, the other answers that admit a lack of current data.
 */
#include "kelo/conversation/memoria.h"

#include <gtest/gtest.h>

#include "kelo/conversation/respuestas.h"
#include "support/archivos.h"
#include "support/estado_global.h"

namespace conv = kelo::conversation;
using kelo::util::json;
namespace fs = std::filesystem;

namespace {

using kelo::test::leer;

class MemoriaTest : public kelo::test::PruebaAislada {
 protected:
  fs::path archivo() const { return base() / "memoria_kelo.json"; }
  void escribir(const std::string& s) { kelo::test::escribir(archivo(), s); }
};

TEST(MemoriaFormato, PromptParagraph) {
  // Values are printed in Python style, with single quotes and False. The expected text is exact
  // because it goes into the prompt as it stands.
  EXPECT_EQ(conv::formatear_memoria_para_prompt(conv::memoria_por_defecto()),
            "Datos personales conocidos: {'nombre': 'Ramiro'}. Preferencias de conversación: {'tono_kelo': 'amigable "
            "y directo', 'respuestas_largas': False}.");
  EXPECT_EQ(conv::formatear_memoria_para_prompt(json::object()), "No hay memoria previa importante.");
  // The empty "personal" category is left out with its heading. "it's" switches to double quotes
  // because it contains an apostrophe, and true and null become True and None even inside a list.
  json m = json::parse(R"({"personal": {}, "preferencias": {"x": [1, 2.5, true, null, {"a": "it's"}]}})");
  EXPECT_EQ(conv::formatear_memoria_para_prompt(m),
            "Preferencias de conversación: {'x': [1, 2.5, True, None, {'a': \"it's\"}]}.");
}

TEST_F(MemoriaTest, LoadReplacesWholeCategoriesAndIgnoresBadOnes) {
  EXPECT_EQ(conv::cargar_memoria(), conv::memoria_por_defecto());  // no file, nothing written
  EXPECT_FALSE(fs::exists(archivo()));

  // Each key meets a different rule: a map replaces the default category, a list where a map is
  // expected is ignored, and an unknown category is dropped.
  escribir(R"({"personal": {"edad": 40}, "preferencias": ["no", "es", "mapa"], "otra": 1})");
  json m = conv::cargar_memoria();
  EXPECT_EQ(m["personal"], json::parse(R"({"edad": 40})"));  // no name: the category is replaced whole
  EXPECT_EQ(m["preferencias"], conv::memoria_por_defecto()["preferencias"]);
  EXPECT_FALSE(m.contains("otra"));

  escribir("{roto");
  EXPECT_EQ(conv::cargar_memoria(), conv::memoria_por_defecto());
}

TEST_F(MemoriaTest, MergeRulesAndSavedLayout) {
  json m = conv::memoria_por_defecto();
  // Loading replaces a category, but merging works key by key: "ciudad" is added and "nombre"
  // stays.
  conv::fusionar_memorias(m, json::parse(R"({"personal": {"ciudad": "Lima"}})"));
  conv::fusionar_memorias(m, json::parse(R"({"preferencias": {"respuestas_largas": true}})"));
  EXPECT_EQ(m["personal"], json::parse(R"({"nombre": "Ramiro", "ciudad": "Lima"})"));
  EXPECT_EQ(m["preferencias"], json::parse(R"({"tono_kelo": "amigable y directo", "respuestas_largas": true})"));
  conv::fusionar_memorias(m, json::parse(R"({"lista": [1, 2]})"));
  // Values that are not maps are replaced, not joined, so [1, 2] followed by [3] leaves [3].
  conv::fusionar_memorias(m, json::parse(R"({"lista": [3]})"));
  EXPECT_EQ(m["lista"], json::parse("[3]"));
  conv::fusionar_memorias(m, json::parse(R"(["no", "mapa"])"));  // ignored
  conv::guardar_memoria(m);
  // "lista" is in memory but not in the saved file, while "estado" is written even when empty.
  EXPECT_EQ(leer(archivo()),
            "{\n    \"personal\": {\n        \"nombre\": \"Ramiro\",\n        \"ciudad\": \"Lima\"\n    },\n"
            "    \"preferencias\": {\n        \"tono_kelo\": \"amigable y directo\",\n        \"respuestas_largas\": "
            "true\n    },\n    \"estado\": {}\n}");
}

TEST(MemoriaOrdenes, SaveOrderPatterns) {
  // Case and leading blanks do not matter, but word limits do: "recibo" counts and "recibos" does
  // not. One blank decides between "nota:compra pan" and "nota: compra pan".
  const std::pair<const char*, bool> casos[] = {
      {"anota que le debo 50 a Luis", true},
      {"  Anota algo", true},
      {"guarda esta nota", true},
      {"escanea el recibo de la luz", true},
      {"nota:compra pan", true},
      {"nota: compra pan", false},
      {"el recibo", true},
      {"recibos del mes", false},
      {"anotación pendiente", false},
      {"¿qué hora es?", false},
      {"quiero guardar el recibo", true},
  };
  for (const auto& [t, esperado] : casos) EXPECT_EQ(conv::_es_orden_de_guardado(t), esperado) << t;
}

TEST(RespuestaSinInternet, Rules) {
  // Accents matter in the advice rule: "página" matches and "pagina" does not. Mentioning "tiempo
  // real" is not enough by itself; the text must also deny having the data.
  const std::pair<const char*, bool> casos[] = {
      {"No cuento con datos; el clima en tiempo real cambia.", true},
      {"Como modelo de lenguaje no puedo opinar.", true},
      {"Lima es la capital de Perú.", false},
      {"no tengo acceso a informacion en tiempo real", true},  // rule 1 still catches it
      {"Te recomiendo que consultes una página de finanzas.", true},
      {"te recomiendo que consultes una pagina de finanzas", false},
      {"En tiempo real todo cambia.", false},
  };
  for (const auto& [t, esperado] : casos) EXPECT_EQ(conv::respuesta_indica_sin_internet(t), esperado) << t;
}

}  // namespace
