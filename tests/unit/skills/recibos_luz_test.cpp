// The electricity-bill skill: record validation, the model's answer, safe names, the
// summary and the stored image and note.
#include "skills/recibos_luz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "skills/skill_recibos_luz_store.h"
#include "support/archivos.h"
#include "support/estado_base.h"
#include "util/regex.h"

namespace kelo::skills {
namespace {

using test::leer;

// The iteration order of a directory is unspecified, so callers must sort before relying on
// positions. A folder that doesn't exist throws and fails the test.
std::vector<std::string> archivos_en(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST(ReciboLuz, ValidacionEstrictaDeTipos) {
  struct Caso {
    const char* json;
    bool valido;
  };
  // Amounts may be numbers or numeric strings, with spaces around them allowed, but not booleans
  // or words. Text fields are not converted, so a service number given as 123456 without quotes
  // rejects the whole record. Null values and unknown keys are accepted, and the top level must be
  // an object.
  const std::vector<Caso> casos = {
      {R"({"empresa": "CFE", "monto_a_pagar": 850, "numero_servicio": "123"})", true},
      {R"({"monto_a_pagar": "1234.5"})", true},
      {R"({"monto_a_pagar": " 12.50 "})", true},
      {R"({"monto_a_pagar": null, "empresa": null, "extra": [1, 2]})", true},
      {R"({"numero_servicio": 123456})", false},
      {R"({"monto_a_pagar": "mil pesos"})", false},
      {R"({"monto_a_pagar": true})", false},
      {R"({"empresa": {"nombre": "CFE"}})", false},
      {R"(["CFE"])", false},
  };
  for (const auto& c : casos) EXPECT_EQ(ReciboLuz::validar(util::json::parse(c.json)).has_value(), c.valido) << c.json;

  auto r = ReciboLuz::validar(util::json::parse(R"({"monto_a_pagar": "1234.5"})"));
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(*r->monto_a_pagar, 1234.5);
  EXPECT_EQ(r->moneda, "MXN");  // default when the key is missing
  // An explicit null is kept as "no currency"; the default applies only when the key is absent.
  auto nulo = ReciboLuz::validar(util::json::parse(R"({"moneda": null})"));
  EXPECT_EQ(nulo->moneda, std::nullopt);
  // All eight keys are written even though only the amount was given.
  EXPECT_EQ(r->a_json().size(), 8u);
}

TEST(ReciboLuz, RespuestaDelModelo) {
  // The word for "no bill" is recognised after trimming. Plain prose and broken JSON give the same
  // empty result instead of an exception.
  EXPECT_FALSE(_interpretar_respuesta_recibo("  NULL \n"));
  EXPECT_FALSE(_interpretar_respuesta_recibo("no es un recibo"));
  EXPECT_FALSE(_interpretar_respuesta_recibo("{roto"));
  // The Markdown code fence around the JSON has to be removed before parsing.
  auto r = _interpretar_respuesta_recibo("```json\n{\"empresa\": \"CFE\", \"monto_a_pagar\": 850.0}\n```");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->empresa, "CFE");
}

TEST(ReciboLuz, NombresSeguros) {
  // Accented letters are dropped, not replaced by their plain form, and the space becomes an
  // underscore.
  EXPECT_EQ(_safe(std::string("Comisión Federal")), "Comisin_Federal");
  EXPECT_EQ(_safe(std::nullopt), "UNK");
  EXPECT_EQ(_safe(std::string("")), "UNK");
  EXPECT_EQ(_safe(std::string("ñññ")), "");  // emptied by the cleaning: stays empty
  // The outer spaces go, the slash and backslash are deleted, and each inner run of white space
  // becomes one underscore: "\r\n" gives the first and the double space the second.
  EXPECT_EQ(_safe(std::string("  a/b\\c\r\nd  e ")), "abc_d_e");
  // Dots survive but separators don't, so the result is a single file name and not a path.
  EXPECT_EQ(_safe(std::string("../../etc/passwd")), "....etcpasswd");
  EXPECT_EQ(_safe(std::string("abcdefghijklmnopqrstuvwxyz"), 20), "abcdefghijklmnopqrst");
}

TEST(ReciboLuz, ResumenDeSeisLineas) {
  // The amount arrives as the string "1234.5" and is shown with two decimals, followed by the
  // default currency.
  auto r = ReciboLuz::validar(util::json::parse(R"({"empresa": "CFE", "monto_a_pagar": "1234.5",
      "fecha_vencimiento": "2024-03-05", "titular": "Ramiro"})"));
  EXPECT_EQ(
      formatear_respuesta_recibo(*r),
      "🧾 **Recibo de luz detectado**\n\n🏢 Empresa: CFE\n📅 Vencimiento: 2024-03-05\n💰 Monto: 1234.50 MXN\n"
      "🔢 Servicio: No detectado\n🗓️ Periodo: No detectado");
  auto vacio = ReciboLuz::validar(util::json::parse("{}"));
  EXPECT_NE(formatear_respuesta_recibo(*vacio).find("💰 Monto: No detectado"), std::string::npos);
}

class ReciboLuzGuardado : public test::PruebaBase {};

TEST_F(ReciboLuzGuardado, GuardaImagenYNotaAlFinal) {
  std::filesystem::create_directories(base() / "documentos");
  test::escribir(base() / "documentos" / "notas_kelo.txt", "nota previa\n");
  auto r = ReciboLuz::validar(util::json::parse(R"({"empresa": "Comisión Federal", "monto_a_pagar": 850,
      "numero_servicio": "5550 1234", "periodo_facturado": "ENE-FEB", "fecha_vencimiento": "2024-03-05"})"));
  guardar_recibo_luz(*r, "JPEGDATA");
  // An empty record is saved as well, to check the placeholders and that a second note follows the
  // first.
  guardar_recibo_luz(*ReciboLuz::validar(util::json::parse("{}")), "JPEG2");

  auto imagenes = archivos_en(base() / "imagenes");
  ASSERT_EQ(imagenes.size(), 2u);
  // The order is by byte value: "recibo_CFE" comes before "recibo_Com" because "F" sorts before
  // "o". The empty record is therefore at index 0, with CFE standing in for its missing company in
  // the file name, although its note says "No detectado".
  std::sort(imagenes.begin(), imagenes.end());
  EXPECT_TRUE(util::re::fullmatch(R"(recibo_CFE_SRV-UNK_\d{8}-\d{6}\.jpg)", imagenes[0])) << imagenes[0];
  EXPECT_TRUE(util::re::fullmatch(R"(recibo_Comisin_Federal_SRV-5550_1234_\d{8}-\d{6}\.jpg)", imagenes[1]))
      << imagenes[1];
  EXPECT_EQ(leer(base() / "imagenes" / imagenes[1]), "JPEGDATA");

  std::string notas = leer(base() / "documentos" / "notas_kelo.txt");
  std::string img = (base() / "imagenes" / imagenes[1]).generic_string();
  // The anchor at the start proves that the earlier note is still there, and the closing "[" that
  // the second entry comes after this one. The note keeps the original accents, unlike the file
  // name, and writes the amount as 850.0. The image path is escaped because its dots would
  // otherwise match any character.
  EXPECT_TRUE(util::re::search(
      R"(^nota previa\n\n\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] RECIBO LUZ \| Comisión Federal \| Servicio: 5550 1234 \| )"
      R"(Periodo: ENE-FEB \| Vence: 2024-03-05 \| Monto: 850\.0 MXN\nImagen: )" +
          util::re::escape(img) + R"(\n\n\[)",
      notas))
      << notas;
  EXPECT_NE(notas.find("RECIBO LUZ | No detectado | Servicio: No detectado"), std::string::npos);
}

}  // namespace
}  // namespace kelo::skills
