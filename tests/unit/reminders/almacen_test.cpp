// recordatorios_kelo.json: layout, key order, reading odd files and failed saves.
#include "entorno_prueba.h"
#include "util/regex.h"

namespace kr = kelo::reminders;
namespace fs = std::filesystem;
using kelo::test::M;
using namespace std::chrono_literals;

namespace {

class Almacen : public kelo::test::EntornoRecordatorios {
 protected:
  // Matches by prefix because the rest of the name after ".bad-" varies. Directory order is
  // unspecified, so callers check that there is exactly one entry before reading a[0].
  std::vector<fs::path> apartados() const {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(base_))
      if (e.path().filename().string().rfind("recordatorios_kelo.json.bad-", 0) == 0) v.push_back(e.path());
    return v;
  }
};

using kelo::test::leer;

}  // namespace

TEST_F(Almacen, DisposicionExactaDelArchivo) {
  // The microseconds make created_at show its fractional form, while "when" falls on a whole
  // minute and shows none.
  fijar_ahora(M(2024, 3, 5, 10, 0, 0, 123456));
  ASSERT_TRUE(kr::manejar_comando_recordatorio("Recuérdame mañana a las 8 que tengo cita con el doctor en la clínica",
                                               std::string("42")));
  // The id changes from run to run, so it is taken from memory and spliced into the expected text.
  const std::string id = memoria()[0]["id"];
  // 12+1+3+1+15 makes 32 lowercase hex digits without dashes: a version 4 UUID, with the version
  // digit in place 13 and the variant digit in place 17.
  EXPECT_TRUE(kelo::util::re::fullmatch("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}", id)) << id;
  // Comparing the whole text pins the four-space indent, the key order, the unescaped accents, the
  // empty strings used for absent values and the lack of a final newline.
  const std::string esperado =
      "[\n"
      "    {\n"
      "        \"id\": \"" +
      id +
      "\",\n"
      "        \"text\": \"tengo cita con doctor en clínica\",\n"
      "        \"when\": \"2024-03-06T08:00:00\",\n"
      "        \"created_at\": \"2024-03-05T10:00:00.123456\",\n"
      "        \"done\": false,\n"
      "        \"chat_id\": \"42\",\n"
      "        \"repeat\": \"\",\n"
      "        \"weekday\": \"\",\n"
      "        \"next_cycle_at\": \"\",\n"
      "        \"awaiting_ack\": false,\n"
      "        \"repeat_count\": 0,\n"
      "        \"next_repeat_at\": \"\"\n"
      "    }\n"
      "]";
  EXPECT_EQ(leer_archivo(), esperado);

  // A weekly one stores its weekday as a number; ids differ.
  fijar_ahora(M(2024, 3, 5, 10, 0));
  // From Tuesday 5 March the next Sunday is the 10th, and the following cycle is the 17th.
  // Weekdays count from Monday = 0, so Sunday is 6.
  kr::manejar_comando_recordatorio("recuérdame cada domingo a las 9 llamar a mamá");
  auto w = archivo_json()[1];
  EXPECT_NE(w["id"], id);
  EXPECT_EQ(w["created_at"], "2024-03-05T10:00:00");
  EXPECT_EQ(w["repeat"], "weekly");
  EXPECT_EQ(w["weekday"], 6);
  EXPECT_EQ(w["when"], "2024-03-10T09:00:00");
  EXPECT_EQ(w["next_cycle_at"], "2024-03-17T09:00:00");

  // Keys added later go at the end, in the order they first appear.
  fijar_ahora(M(2024, 3, 6, 8, 0, 1));
  // One second past the first reminder's 08:00. The weekly one is not due until the 10th, so the
  // pass returns a single entry.
  ASSERT_EQ(kr::_pasada_recordatorios().size(), 1u);
  // Must follow the pass: firing adds last_fired_at and the confirmation adds acknowledged_at,
  // which gives the key order checked below.
  ASSERT_TRUE(kr::manejar_confirmacion_recordatorio("ok"));
  std::vector<std::string> claves;
  // Kept in a named variable because items() refers to its object, and a temporary could be gone
  // before the loop runs.
  const auto primero = archivo_json()[0];
  for (const auto& [k, v] : primero.items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"id", "text", "when", "created_at", "done", "chat_id", "repeat",
                                              "weekday", "next_cycle_at", "awaiting_ack", "repeat_count",
                                              "next_repeat_at", "last_fired_at", "acknowledged_at"}));
  EXPECT_EQ(leer_archivo().find("null"), std::string::npos);

  // What was saved reads back the same.
  auto en_memoria = memoria();
  // Replaces the list with what the file holds, so a field changed in memory but not saved would
  // show up as a difference.
  cargar_en_memoria();
  EXPECT_EQ(memoria(), en_memoria);
}

TEST_F(Almacen, ArchivosAusentesVaciosORarosEmpiezanSinRecordatorios) {
  // The folder is new and has no file yet. That counts as an empty list, not as an error, hence
  // the silent console.
  EXPECT_TRUE(kr::cargar_recordatorios().empty());
  EXPECT_TRUE(consola().empty());

  escribir_archivo("[]");
  EXPECT_TRUE(kr::cargar_recordatorios().empty());

  // An object at the top level: no reminders, and the next save writes an array while
  // the object is kept aside.
  escribir_archivo(R"({"nota": "no borrar"})");
  cargar_en_memoria();
  EXPECT_TRUE(memoria().empty());
  kr::manejar_comando_recordatorio("recuérdame mañana algo");
  EXPECT_TRUE(archivo_json().is_array());
  auto a = apartados();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(leer(a[0]), R"({"nota": "no borrar"})");
}

TEST_F(Almacen, ArchivoIlegibleSeAvisaYNoSePierde) {
  // Neither the object nor the array is closed, so parsing fails, unlike the valid but unexpected
  // object of the previous test.
  escribir_archivo("[{\"text\": \"a medias\"");
  cargar_en_memoria();
  EXPECT_TRUE(memoria().empty());
  // Only the start of the warning is checked, because the detail after it comes from the parser.
  EXPECT_TRUE(consola_contiene("⚠️ Error leyendo recordatorios: "));

  kr::manejar_comando_recordatorio("recuérdame mañana algo nuevo");
  EXPECT_EQ(archivo_json().size(), 1u);
  auto a = apartados();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(leer(a[0]), "[{\"text\": \"a medias\"");
}

TEST_F(Almacen, FalloAlGuardarSeAvisaYLaMemoriaSigue) {
  // Two missing folder levels make the write fail. The guard in the fixture puts the base folder
  // back afterwards.
  kelo::util::fijar_base_dir(base_ / "no-existe" / "tampoco");
  EXPECT_EQ(kr::manejar_comando_recordatorio("recuérdame mañana regar").value(),
            "Listo. Te lo recuerdo el 06/03 a las 08:00: regar");
  EXPECT_TRUE(consola_contiene("⚠️ No se pudo guardar recordatorios: "));
  // The reminder lives on in memory alone, and the listing below is answered from there.
  EXPECT_EQ(memoria().size(), 1u);
  EXPECT_EQ(kr::manejar_admin_recordatorios("ver recordatorios").value(), "Recordatorios:\n1. 06/03 08:00 - regar");
}
