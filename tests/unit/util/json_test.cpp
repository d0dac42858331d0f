// Expected texts are what Python 3's json.dumps(obj, indent=N, ensure_ascii=False) writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "support/consola.h"
#include "util/json_archivo.h"

namespace kelo::util {
namespace {
namespace fs = std::filesystem;

using test::escribir;
using test::leer;

// Only the nine rwx bits are kept, so a result compares directly with an octal literal such as
// 0600.
unsigned permisos(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}
// Directory iteration has no set order, so the names are sorted to let tests compare whole lists
// and index into them. Hidden names and subfolders are listed too, which is how a leftover
// temporary shows up.
std::vector<std::string> nombres(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class DirTemporal : public ::testing::Test {
 protected:
  test::CarpetaTemporal tmp_{"kelo-json"};
  // Must stay declared after tmp_: members are initialised in declaration order, and this one asks
  // tmp_ for its path.
  fs::path dir_ = tmp_.ruta();
};

TEST(DumpPython, IndentedDocumentKeepsKeyOrderAndUnicode) {
  // "b" comes before "a" on purpose: a map that sorted its keys would swap them in the output.
  json v = json::parse(R"({"b": 1, "a": [1, 2, {"c": null}], "vacio": {}, "lista": [],
      "texto": "Año ñ \"x\" \\ \n\t\u0001\u001f\u007f\b\f\r", "f": 850.0, "ok": true})");
  const std::string esperado =
      "{\n"
      "  \"b\": 1,\n"
      "  \"a\": [\n"
      "    1,\n"
      "    2,\n"
      "    {\n"
      "      \"c\": null\n"
      "    }\n"
      "  ],\n"
      "  \"vacio\": {},\n"
      "  \"lista\": [],\n"
      "  \"texto\": \"Año ñ \\\"x\\\" \\\\ \\n\\t\\u0001\\u001f\x7f\\b\\f\\r\",\n"
      "  \"f\": 850.0,\n"
      "  \"ok\": true\n"
      "}";
  EXPECT_EQ(dump_python(v, 2), esperado);
}

TEST(DumpPython, OtherIndentsAndOneLineForm) {
  // Indent 0 still breaks the line after each element, just with no leading spaces, unlike the
  // one-line form used when no indent is given. Empty containers stay closed on one line.
  EXPECT_EQ(dump_python(json::parse(R"([1, [2, {}], {"x": []}])"), 0), "[\n1,\n[\n2,\n{}\n],\n{\n\"x\": []\n}\n]");
  EXPECT_EQ(dump_python(json::parse(R"({"k": {"n": [true, false, null]}})"), 4),
            "{\n    \"k\": {\n        \"n\": [\n            true,\n            false,\n            null\n"
            "        ]\n    }\n}");
  // Without an indent, the separators are a comma and a colon each followed by one space, as in
  // Python's default.
  EXPECT_EQ(dump_python(json::parse(R"({"a": [1, 2], "b": {}, "c": [], "d": "ü"})")),
            R"({"a": [1, 2], "b": {}, "c": [], "d": "ü"})");
  EXPECT_EQ(dump_python(json::object(), 2), "{}");
  EXPECT_EQ(dump_python(json::array(), 2), "[]");
  EXPECT_EQ(dump_python(json("solo"), 2), "\"solo\"");
}

TEST(DumpPython, NumbersAsPythonRepr) {
  struct Caso {
    double v;
    const char* esperado;
  };
  // Python prints the shortest digits that read back as the same double, and uses an exponent
  // below 1e-4 or from 1e16 up. Hence 0.0001 stays plain but 1e-05 does not, and 1e15 is spelled
  // out with ".0" while 1e16 becomes 1e+16. 12345678901234567 has no exact double: it lies between
  // two that are 2 apart and rounds to the one ending in 68.
  const std::vector<Caso> casos = {
      {850.0, "850.0"},
      {1234.5, "1234.5"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1e-05, "1e-05"},
      {1e15, "1000000000000000.0"},
      {-0.0, "-0.0"},
      {1.5e-07, "1.5e-07"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e22, "1e+22"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {100.0, "100.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.5e-5, "2.5e-05"},
      {123456789.123, "123456789.123"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : casos) EXPECT_EQ(dump_python(json(c.v)), c.esperado) << c.esperado;

  // The ends of the unsigned and signed 64-bit ranges. Integers must not pass through a double on
  // the way, since above 2^53 it would lose their last digits.
  EXPECT_EQ(dump_python(json::parse("[18446744073709551615, -9223372036854775808, 123456789012345678, 0, -1]")),
            "[18446744073709551615, -9223372036854775808, 123456789012345678, 0, -1]");
  // Floats read from a file are written back as they were.
  EXPECT_EQ(dump_python(json::parse("[850.0, 0.1, 1e-05, 1e+16, 2.0]")), "[850.0, 0.1, 1e-05, 1e+16, 2.0]");
}

TEST_F(DirTemporal, GuardarJsonIsAtomicAndByteExact) {
  fs::path p = dir_ / "config.json";
  json v = json::parse(R"({"nombre": "Kelo", "volumen": 0.5})");
  ASSERT_EQ(guardar_json(p, v, 4), "");
  // The exact comparison also fixes that no line feed follows the closing brace.
  EXPECT_EQ(leer(p), "{\n    \"nombre\": \"Kelo\",\n    \"volumen\": 0.5\n}");
  v["nombre"] = "Kelo ñ";
  // The second save goes over an existing file, so the replacing path is exercised as well as the
  // creating one.
  ASSERT_EQ(guardar_json(p, v, 4), "");
  auto r = cargar_json(p);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r.valor)["nombre"], "Kelo ñ");
  EXPECT_EQ(nombres(dir_), std::vector<std::string>{"config.json"});  // no temporary file left
}

TEST_F(DirTemporal, PermissionsNewAndExistingFiles) {
  fs::path secreto = dir_ / "token.json";
  ASSERT_EQ(guardar_json(secreto, json::object(), 2, 0600u), "");
  EXPECT_EQ(permisos(secreto), 0600u);

  fs::path existente = dir_ / "estado.json";
  escribir(existente, "{}");
  ::chmod(existente.c_str(), 0640);
  // By default the requested mode is for new files only: the existing file keeps its 0640 although
  // 0600 is passed.
  ASSERT_EQ(guardar_json(existente, json::parse(R"({"a": 1})"), 2, 0600u), "");
  EXPECT_EQ(permisos(existente), 0640u);
  EXPECT_EQ(leer(existente), "{\n  \"a\": 1\n}");

  // A mode that applies on every save makes a user-made 0644 file private again.
  fs::path config = dir_ / "config.json";
  escribir(config, "{}");
  ::chmod(config.c_str(), 0644);
  ASSERT_EQ(guardar_json(config, json::parse(R"({"TELEGRAM_CHAT_ID": "42"})"), 4, MODO_PRIVADO, AplicarModo::siempre),
            "");
  EXPECT_EQ(permisos(config), 0600u);

  fs::path normal = dir_ / "normal.json";
  // The umask belongs to the whole process, so it is changed around a single call and put back
  // before any assertion can leave the test early. Under 027 a file asked for as 0666 would come
  // out as 0640.
  mode_t anterior = ::umask(027);
  std::string err = escribir_atomico(normal, "x");
  ::umask(anterior);
  ASSERT_EQ(err, "");
  EXPECT_EQ(permisos(normal) & 027u, 0u) << "a new file without a mode follows the umask";
}

TEST_F(DirTemporal, SaveErrorIsReturnedAndLeavesNothing) {
  // The parent folder does not exist. The save reports that as text and does not create the
  // folder, as the empty listing below confirms.
  std::string err = guardar_json(dir_ / "no_existe" / "x.json", json::object(), 2);
  EXPECT_NE(err, "");
  EXPECT_TRUE(nombres(dir_).empty());
}

TEST_F(DirTemporal, CargarJsonTellsMissingFromBroken) {
  auto falta = cargar_json(dir_ / "nada.json");
  EXPECT_FALSE(falta);
  // existe separates the two failures: false here for a missing file, true in the table below for
  // one that is there but cannot be parsed.
  EXPECT_FALSE(falta.existe);
  EXPECT_NE(falta.error, "");

  struct Caso {
    const char* nombre;
    std::string contenido;
    bool valido;
  };
  // An empty file counts as broken, not as missing. The three bytes of a UTF-8 byte order mark at
  // the start are accepted and do not become part of the value.
  const std::vector<Caso> casos = {
      {"roto.json", "{\"a\": 1,", false}, {"vacio.json", "", false},
      {"basura.json", "hola", false},     {"bom.json", "\xEF\xBB\xBF{\"a\": \"ñ\"}", true},
      {"bien.json", "[1, 2]\n", true},
  };
  for (const auto& c : casos) {
    escribir(dir_ / c.nombre, c.contenido);
    auto r = cargar_json(dir_ / c.nombre);
    EXPECT_EQ(static_cast<bool>(r), c.valido) << c.nombre;
    EXPECT_TRUE(r.existe) << c.nombre;
    // The error text is empty exactly when a value was read, so either can be tested.
    EXPECT_EQ(r.error.empty(), c.valido) << c.nombre;
  }
  EXPECT_EQ((*cargar_json(dir_ / "bom.json").valor)["a"], "ñ");
}

// A state file or reply of nothing but brackets used to overflow the stack when the value
// was copied (found while fuzzing memoria_kelo.json). It is refused like any malformed text.
TEST(ParsearJson, NestingDeeperThanTheLimitIsRefused) {
  // Wraps the text in n arrays: anidado(2, "1") gives [[1]]. The brackets balance, so depth is the
  // only reason for a refusal.
  auto anidado = [](size_t n, const std::string& dentro) { return std::string(n, '[') + dentro + std::string(n, ']'); };
  auto hondo = parsear_json("{\"personal\": " + anidado(100000, "") + "}");
  EXPECT_FALSE(hondo);
  EXPECT_NE(hondo.error.find("256"), std::string::npos) << hondo.error;
  // One level over the limit is refused and, just below, exactly the limit is accepted. Together
  // they pin the boundary.
  EXPECT_FALSE(parsear_json(anidado(PROFUNDIDAD_MAXIMA_JSON + 1, "1")));

  auto justo = parsear_json(anidado(PROFUNDIDAD_MAXIMA_JSON, "1"));
  ASSERT_TRUE(justo) << justo.error;
  // Copying descends into each nested level, so this checks that the deepest accepted value can
  // still be copied and compared.
  json copia = *justo.valor;
  EXPECT_EQ(copia, *justo.valor);
  // Brackets inside strings (escaped quotes included) are text, not nesting.
  auto texto = parsear_json("{\"a\": \"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}");
  ASSERT_TRUE(texto) << texto.error;
  // 1000 brackets, one quote and 1000 braces: the escaped quote takes two characters in the source
  // text but one in the value.
  EXPECT_EQ((*texto.valor)["a"].get<std::string>().size(), 2001u);
}

TEST_F(DirTemporal, ProtegerSiDanadoKeepsBrokenFileAside) {
  test::Consola consola;

  fs::path bueno = dir_ / "bueno.json";
  escribir(bueno, "{\"a\": 1}");
  proteger_si_danado(bueno);
  // Neither a valid file nor a missing one is a reason to act: no copy is made and nothing is
  // printed.
  proteger_si_danado(dir_ / "no_existe.json");
  EXPECT_EQ(nombres(dir_), std::vector<std::string>{"bueno.json"});
  EXPECT_TRUE(consola.lineas().empty());

  fs::path roto = dir_ / "config.json";
  escribir(roto, "{roto");
  proteger_si_danado(roto);
  auto lineas = consola.lineas();
  EXPECT_FALSE(fs::exists(roto));
  auto n = nombres(dir_);
  // An assertion that stops the test, because n[1] is read next. The broken file was renamed, so
  // the sorted list is bueno.json followed by the config.json copy.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_TRUE(n[1].rfind("config.json.bad-", 0) == 0) << n[1];
  EXPECT_EQ(leer(dir_ / n[1]), "{roto");
  ASSERT_EQ(lineas.size(), 1u);
  // The single console line must name the copy, so the owner can find the old contents.
  EXPECT_NE(lineas[0].find(n[1]), std::string::npos);
}

// A file that parses but holds another kind of value than its reader expects would be
// replaced by defaults on the next save: it is kept aside like a broken one.
TEST_F(DirTemporal, ProtegerSiDanadoKeepsAWrongShapeAside) {
  test::Consola consola;
  struct Caso {
    const char* nombre;
    const char* contenido;
    FormaJson forma;
    bool apartado;
  };
  // Text that does not parse is set aside whatever shape is asked for. FormaJson::cualquiera
  // accepts even a bare number, so only the parse matters there.
  const Caso casos[] = {
      {"memoria_kelo.json", "[\"Ramiro\"]", FormaJson::objeto, true},
      {"imagenes_kelo.json", "{\"archivo\": \"a.jpg\"}", FormaJson::lista, true},
      {"registro_docs.json", "\"texto\"", FormaJson::objeto, true},
      {"recordatorios_kelo.json", "{roto", FormaJson::lista, true},
      {"config.json", "{\"a\": 1}", FormaJson::objeto, false},
      {"lista.json", "[]", FormaJson::lista, false},
      {"libre.json", "3", FormaJson::cualquiera, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::path p = dir_ / c.nombre;
    escribir(p, c.contenido);
    proteger_si_danado(p, c.forma);
    EXPECT_EQ(fs::exists(p), !c.apartado);
    size_t copias = 0;
    // The folder and the console are shared by all the cases, so copies are picked by this case's
    // own name prefix and the notice is counted by the copy's full name.
    for (const auto& n : nombres(dir_))
      if (n.rfind(std::string(c.nombre) + ".bad-", 0) == 0) {
        ++copias;
        EXPECT_EQ(leer(dir_ / n), c.contenido);
        EXPECT_EQ(consola.contar(n), 1u) << consola.todo();
      }
    EXPECT_EQ(copias, c.apartado ? 1u : 0u);
  }
}

// The temporaries of saves cut short are removed; everything else stays.
TEST_F(DirTemporal, BorrarTemporalesHuerfanos) {
  // The id of a child that has ended and was waited for: no process has it now.
  pid_t hijo = ::fork();
  // _exit ends the child without running the exit handlers or flushing the stream buffers it
  // inherited from the test program.
  if (hijo == 0) ::_exit(0);
  ASSERT_GT(hijo, 0);
  int estado = 0;
  ::waitpid(hijo, &estado, 0);

  const std::vector<std::string> huerfanos = {".config.json.tmp-123456789", ".memoria_kelo.json.tmp-7",
                                              "faiss.index.tmp-" + std::to_string(hijo)};
  // Each name lacks something an orphan has: the process in the suffix is this one and still
  // alive, the suffix is not a number, it is empty, it is absent, or more text follows the digits.
  const std::vector<std::string> quedan = {"config.json",
                                           "faiss.index.tmp-" + std::to_string(::getpid()),  // a save running now
                                           ".config.json.tmp-abc",
                                           "notas.tmp-",
                                           ".oculto",
                                           "informe.tmp-2024.txt"};
  for (const auto& n : huerfanos) escribir(dir_ / n, "x");
  for (const auto& n : quedan) escribir(dir_ / n, "x");
  // Its name fits the pattern, but it is a folder, and only files are removed.
  fs::create_directory(dir_ / ".carpeta.tmp-5");

  EXPECT_EQ(borrar_temporales_huerfanos(dir_), huerfanos.size());
  auto esperado = quedan;
  esperado.push_back(".carpeta.tmp-5");
  // nombres returns sorted names, so the expected list has to be sorted the same way.
  std::sort(esperado.begin(), esperado.end());
  EXPECT_EQ(nombres(dir_), esperado);
  EXPECT_EQ(borrar_temporales_huerfanos(dir_ / "no_existe"), 0u);
}

TEST_F(DirTemporal, CarpetaPrivadaNuevaYExistente) {
  std::error_code ec;
  // Two levels are missing, and both must come out as 0700, not just the last one.
  ASSERT_TRUE(crear_carpeta_privada(dir_ / "imagenes" / "dentro", ec)) << ec.message();
  EXPECT_EQ(permisos(dir_ / "imagenes"), 0700u);
  EXPECT_EQ(permisos(dir_ / "imagenes" / "dentro"), 0700u);
  fs::create_directory(dir_ / "documentos");
  ::chmod((dir_ / "documentos").c_str(), 0755);
  ASSERT_TRUE(crear_carpeta_privada(dir_ / "documentos", ec));
  EXPECT_EQ(permisos(dir_ / "documentos"), 0755u) << "the owner's existing folder keeps its mode";
  escribir(dir_ / "archivo", "x");
  // A regular file stands where the parent folder should be. The failure comes back through ec
  // instead of as an exception.
  EXPECT_FALSE(crear_carpeta_privada(dir_ / "archivo" / "sub", ec));
  EXPECT_TRUE(ec);
}

TEST_F(DirTemporal, ApartarTwiceNeverOverwritesACopy) {
  fs::path p = dir_ / "notas.json";
  escribir(p, "uno");
  fs::path a = apartar_archivo_danado(p);
  escribir(p, "dos");
  // The same name is set aside twice in quick succession, so the copy's name cannot depend on the
  // original name alone. Each call returns the path of its own copy, and an empty path when there
  // was nothing to move.
  fs::path b = apartar_archivo_danado(p);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(leer(a), "uno");
  EXPECT_EQ(leer(b), "dos");
  EXPECT_TRUE(apartar_archivo_danado(dir_ / "nada").empty());
}

}  // namespace
}  // namespace kelo::util
