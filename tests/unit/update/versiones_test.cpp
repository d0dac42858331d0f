// Version numbers, download file names, the update description and the console question.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kelo/core/capacidades/ventana.h"
#include "kelo/update/actualizacion.h"
#include "support/consola.h"
#include "support/estado_global.h"
#include "util/log.h"

namespace kelo::update {
namespace {

// Checks the pure text steps of an update and the question put to the user. Version strings are
// parsed and compared, a file name is derived from the URL and version, and the JSON description
// becomes an InfoActualizacion from which the message is built. The question is then tested on
// both routes: a console reader fed from an in-memory FILE, and a window double installed in the
// global state. Both routes share one convention: true or false is an answer, while nullopt means
// that nobody answered.
TEST(Versiones, ParseTable) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Caso {
    std::string texto;
    std::vector<uint64_t> esperado;
  };
  // Dots, hyphens and underscores separate parts. A part gives its leading digits and is dropped
  // if it has none, so "v2.1" leaves only 1; when nothing is left the result is {0}, never an
  // empty vector. A number too large for 64 bits stops at the maximum instead of wrapping round to
  // a small version.
  const std::vector<Caso> casos = {
      {"1.0.9", {1, 0, 9}},
      {"1.0.10", {1, 0, 10}},
      {"  2.1 \n", {2, 1}},
      {"", {0}},
      {"   ", {0}},
      {"abc", {0}},
      {"1.0.9-beta", {1, 0, 9}},
      {"1.0.9-beta2", {1, 0, 9}},  // a part that starts with a letter is skipped whole
      {"1_2-3", {1, 2, 3}},
      {"1.0rc2", {1, 0}},  // leading digits of a mixed part
      {"1..2", {1, 2}},    // empty parts are skipped
      {"v2", {0}},
      {"v2.1", {1}},
      {"007.08", {7, 8}},
      {"99999999999999999999999.1", {max, 1}},
  };
  // The quotes around the text make blanks and empty input visible in a failure message.
  for (const auto& c : casos) EXPECT_EQ(_parse_version_tuple(c.texto), c.esperado) << "'" << c.texto << "'";
}

TEST(Versiones, NewerTable) {
  struct Caso {
    const char* remota;
    const char* local;
    bool nueva;
  };
  const std::vector<Caso> casos = {
      {"1.0.10", "1.0.9", true},  // numbers, not text
      {"1.1", "1.0.9", true},       {"2", "1.0.9", true},
      {"1.0.9.1", "1.0.9", true},   {"1.0.9.0", "1.0.9", false},
      {"1.0.9", "1.0.9", false},    {"1.0.9-beta", "1.0.9", false},
      {"1.0.8", "1.0.9", false},    {"0.9.99", "1.0.9", false},
      {"v2", "1.0.9", false},        // "v2" loses its only part: (0)
      {"v2.1.0.10", "1.0.9", true},  // compares as 1.0.10
      {"", "1.0.9", false},         {"1.0.9", "", true},
  };
  for (const auto& c : casos) EXPECT_EQ(_is_newer_version(c.remota, c.local), c.nueva) << c.remota << " vs " << c.local;
}

TEST(NombreArchivo, Table) {
  struct Caso {
    std::string url;
    std::string version;
    std::string nombre;
  };
  // The query and fragment must go before the last slash is looked for; otherwise
  // "?token=abc&next=/x/y" would give "y". An empty or ".." component falls back to "kelo-" plus
  // the version. That text is also reduced to its last component, so version "2/.." ends in ".."
  // again and the fixed name "kelo-update" is used.
  const std::vector<Caso> casos = {
      {"https://kelo.app/kelo/kelo-1.2.0", "1.2.0", "kelo-1.2.0"},
      {"https://kelo.app/kelo/", "1.2.0", "kelo-1.2.0"},                          // trailing slash
      {"https://kelo.app", "1.2.0", "kelo-1.2.0"},                                // no path at all
      {"https://kelo.app/dl/KELO.exe?token=abc&next=/x/y", "1.2.0", "KELO.exe"},  // query removed
      {"https://kelo.app/dl/?f=kelo", "1.2.0", "kelo-1.2.0"},
      {"https://kelo.app/dl/kelo#nuevo/x", "1.2.0", "kelo"},
      {"http://127.0.0.1:8080/a/b/c/nuevo.bin", "2", "nuevo.bin"},
      {"https://kelo.app/a/..", "1.2.0", "kelo-1.2.0"},                // never a directory name
      {"https://kelo.app/a/..%2F..%2Fetc", "1.2.0", "..%2F..%2Fetc"},  // not decoded: one name
      {"https://kelo.app/kelo/", "2/../../../etc/passwd", "passwd"},   // only the final component
      {"https://kelo.app/kelo/", "2/..", "kelo-update"},
  };
  for (const auto& c : casos) EXPECT_EQ(_nombre_archivo_update(c.url, c.version), c.nombre) << c.url;
}

TEST(Descripcion, ParseTable) {
  struct Caso {
    std::string cuerpo;
    std::optional<InfoActualizacion> esperado;
  };
  // Only a JSON object is a description: an array or broken text gives nullopt, while {} gives a
  // value with empty fields. The parser does not require a version or a URL, so whoever uses the
  // result has to check for them. A numeric version is accepted and turned into text.
  const std::vector<Caso> casos = {
      {R"({"version": "1.1", "url": "http://h/k", "notes": "Mejoras", "sha256": "ABC"})",
       InfoActualizacion{"1.1", "http://h/k", "Mejoras", "ABC"}},
      // byte-order mark, blanks around values, null and missing keys
      {"\xEF\xBB\xBF{\"version\": \" 1.2 \\n\", \"url\": \"\\thttp://h/k \", \"notes\": null}",
       InfoActualizacion{"1.2", "http://h/k", "", ""}},
      {R"({"version": 2, "url": "http://h/k", "notes": "Añade música 🎵"})",
       InfoActualizacion{"2", "http://h/k", "Añade música 🎵", ""}},
      {R"({})", InfoActualizacion{}},
      {R"(["1.1"])", std::nullopt},
      {"no es json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : casos) {
    // Declared inside the loop, so a message left by an earlier case cannot satisfy the check
    // below.
    std::string error;
    auto info = _parsear_info_update(c.cuerpo, &error);
    EXPECT_EQ(info, c.esperado) << c.cuerpo;
    if (!c.esperado) {
      EXPECT_FALSE(error.empty()) << c.cuerpo;
    }
  }
}

TEST(Mensaje, WithAndWithoutNotes) {
  // The running version is not among the arguments, so the expected text fixes it at 1.0.9 and has
  // to change along with it. With empty notes the whole "Notas" block disappears, including its
  // blank line.
  EXPECT_EQ(_mensaje_nueva_version({"1.1", "u", "", "x"}),
            "Hay una nueva version de KELO (1.1).\nTu version actual es 1.0.9.");
  EXPECT_EQ(_mensaje_nueva_version({"1.1", "u", "Arreglos\nvarios", "x"}),
            "Hay una nueva version de KELO (1.1).\nTu version actual es 1.0.9.\n\nNotas:\nArreglos\nvarios");
}

class Consola : public ::testing::Test {
 protected:
  std::optional<bool> preguntar(const std::string& entrada) {
    // fmemopen takes a writable buffer and the stream reads straight from it, so the copy must
    // live until fclose.
    std::string buf = entrada;
    std::FILE* f = ::fmemopen(buf.data(), buf.size(), "r");
    // A buffer of size zero is not accepted by every fmemopen; /dev/null gives the same immediate
    // end of input.
    if (buf.empty()) f = ::fopen("/dev/null", "r");
    auto r = _preguntar_en_consola("Hay una nueva version", f);
    std::fclose(f);
    return r;
  }
  test::Consola consola_;
};

TEST_F(Consola, OnlyTheFiveYesWordsAccept) {
  struct Caso {
    std::string entrada;
    std::optional<bool> respuesta;
  };
  // The whole trimmed line must be one of the words, so "sip" and "si por favor" are refusals.
  // Case is ignored even for the accented "SÍ", and a last line without a line feed still counts.
  // An empty line is a refusal, whereas end of input is no answer.
  const std::vector<Caso> casos = {
      {"s\n", true},
      {"si\n", true},
      {"sí\n", true},
      {"SÍ\n", true},
      {"  Yes \n", true},
      {"y\n", true},
      {"s", true},
      {"S\r\n", true},
      {"n\n", false},
      {"no\n", false},
      {"\n", false},
      {"sip\n", false},
      {"si por favor\n", false},
      {"ok\n", false},
      {"", std::nullopt},  // end of input: nobody answered
  };
  for (const auto& c : casos) EXPECT_EQ(preguntar(c.entrada), c.respuesta) << "'" << c.entrada << "'";
}

TEST_F(Consola, PrintsTheMessageThenThePromptAndReadsOneLine) {
  // Two answers in one stream: if the first call consumed more than its own line, the second would
  // not find the "s".
  std::string buf = "n\ns\n";
  std::FILE* f = ::fmemopen(buf.data(), buf.size(), "r");
  EXPECT_EQ(_preguntar_en_consola("Hay una nueva version de KELO (1.1).", f), false);
  EXPECT_EQ(_preguntar_en_consola("otra vez", f), true);  // the next line is left for the next reader
  // The caller owns the stream; the question function must leave it open, or the second call above
  // could not read from it.
  std::fclose(f);
  // Two calls, each printing a message and a prompt. The assertion protects the indexed reads that
  // follow.
  ASSERT_EQ(consola_.lineas().size(), 4u);
  EXPECT_EQ(consola_.lineas()[0], "Hay una nueva version de KELO (1.1).");
  EXPECT_EQ(consola_.lineas()[1], "¿Actualizar ahora? (s/n): ");
}

// A window whose question box answers as each case says; without an answer it is a
// window whose box cannot be shown.
struct VentanaConPregunta : core::Ventana {
  // Empty by default, which sends the question to the base class and so gives the case of a box
  // that cannot be shown.
  std::function<std::optional<bool>(const std::string&, const std::string&)> preguntar;
  bool hay_ventana() override { return true; }
  std::optional<bool> preguntar_si_no(const std::string& t, const std::string& m) override {
    return preguntar ? preguntar(t, m) : core::Ventana::preguntar_si_no(t, m);
  }
};

class PreguntaVentana : public ::testing::Test {
 protected:
  // estado_ is a member, so it is already constructed when the double is installed here.
  void SetUp() override { core::instalar_ventana(ventana); }
  test::EstadoGlobalGuardado estado_;  // the window double goes with the test
  // The test keeps its own pointer to the installed window, so it can change the answer after
  // SetUp.
  std::shared_ptr<VentanaConPregunta> ventana = std::make_shared<VentanaConPregunta>();
};

TEST_F(PreguntaVentana, AsksTheBoxAndPassesItsAnswer) {
  std::string titulo, texto;
  // Captured by reference below: assigning a new value changes what the box answers without
  // replacing the function.
  std::optional<bool> respuesta = true;
  ventana->preguntar = [&](const std::string& t, const std::string& m) {
    titulo = t;
    texto = m;
    return respuesta;
  };
  EXPECT_EQ(_ask_user_update("Hay una nueva version"), true);
  EXPECT_EQ(titulo, "Actualizacion disponible");
  EXPECT_EQ(texto, "Hay una nueva version");
  respuesta = false;
  EXPECT_EQ(_ask_user_update("m"), false);
  // A box closed without an answer must stay distinct from a "no".
  respuesta = std::nullopt;
  EXPECT_EQ(_ask_user_update("m"), std::nullopt);
}

TEST_F(PreguntaVentana, ABoxThatFailsOrIsMissingGivesNoAnswer) {
  EXPECT_EQ(_ask_user_update("m"), std::nullopt);  // a window whose box cannot be shown
  ventana->preguntar = [](const std::string&, const std::string&) -> std::optional<bool> {
    // The exception must not leave _ask_user_update; it becomes the same nullopt as a missing box.
    throw std::runtime_error("ventana cerrada");
  };
  EXPECT_EQ(_ask_user_update("m"), std::nullopt);
}

}  // namespace
}  // namespace kelo::update
