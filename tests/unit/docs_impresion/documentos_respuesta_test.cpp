// Document commands in a request, answer files in Downloads and printing through a
// fake `lp` first in PATH.
#include "docs_impresion/documentos_respuesta.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "support/consola.h"
#include "support/programas.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::docs_impresion {
namespace {

namespace fs = std::filesystem;

// Each row gives the request, the text left once the command phrases are cut out, and the two
// flags. Asking to print also sets crear, since there must be a file to print. Matching ignores
// case, accented capitals included, while the remaining text keeps its own ("de ÉL"). A repeated
// phrase is cut only once, and commas, semicolons and spaces are trimmed from the ends, but a full
// stop stays.
TEST(ComandosDocumento, Tabla) {
  struct C {
    std::string texto;
    std::string limpio;
    bool crear, imprimir;
  };
  const std::vector<C> casos = {
      {"Crea un documento con los horarios de la semana", "con los horarios de la semana", true, false},
      {"Imprime el documento, ¿cuál es la capital de Perú?", "¿cuál es la capital de Perú?", true, true},
      {"Imprime el documento y crea un archivo", "y", true, true},
      {"crea un documento.", ".", true, false},
      {"crea un documento", "", true, false},
      {"¿Qué hora es en Lima?", "¿Qué hora es en Lima?", false, false},
      {"IMPRIME LA INFORMACIÓN de ÉL", "de ÉL", true, true},
      {"Créame un archivo; créame un archivo con esto", "créame un archivo con esto", true, false},
      {"  ,;hola, ", "hola", false, false},
  };
  for (const auto& c : casos) {
    auto [t, crear, imprimir] = procesar_comandos_documento(c.texto);
    EXPECT_EQ(t, c.limpio) << c.texto;
    EXPECT_EQ(crear, c.crear) << c.texto;
    EXPECT_EQ(imprimir, c.imprimir) << c.texto;
  }
}

// Points HOME at a temporary folder and puts the fake programs first in PATH, so saving and
// printing touch neither the user's files nor a real printer.
class Archivos : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old values are copied into strings before setenv, which may invalidate the pointers that
    // getenv returned.
    home_viejo_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    path_viejo_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("HOME", tmp_.ruta().c_str(), 1);
    // The old PATH stays behind the fake folder, so programs without a fake, such as xdg-user-dir,
    // can still be found.
    setenv("PATH", (test::ruta_fakebin().string() + ":" + path_viejo_).c_str(), 1);
    setenv("KELO_FAKEBIN_LOG", (tmp_.ruta() / "fakebin.log").c_str(), 1);
    setenv("KELO_FAKEBIN_DIR", (tmp_.ruta() / "fakebin").c_str(), 1);
    fs::create_directories(tmp_.ruta() / "fakebin");
  }
  void TearDown() override {
    setenv("HOME", home_viejo_.c_str(), 1);
    setenv("PATH", path_viejo_.c_str(), 1);
    unsetenv("KELO_FAKEBIN_LOG");
    unsetenv("KELO_FAKEBIN_DIR");
  }
  std::string log_lp() { return test::leer(tmp_.ruta() / "fakebin.log"); }
  bool hay(const std::string& prefijo) { return consola_.tiene_prefijo(prefijo); }
  test::CarpetaTemporal tmp_{"kelo-docs"};
  test::Consola consola_;
  std::string home_viejo_, path_viejo_;
};

// The file is read in binary and compared whole, so an added final newline would fail the test.
// Downloads doesn't exist beforehand; saving has to create it.
TEST_F(Archivos, GuardaLaRespuestaEnDescargas) {
  std::string ruta = guardar_respuesta_en_documento("Línea uno\nLínea dos");
  ASSERT_FALSE(ruta.empty());
  fs::path p(ruta);
  EXPECT_EQ(p.parent_path(), tmp_.ruta() / "Downloads");
  EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(R"(KELO_\d{8}_\d{6}\.txt)"))) << ruta;
  std::ifstream f(p, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "Línea uno\nLínea dos");
  EXPECT_TRUE(hay("💾 Documento guardado en: " + ruta));
}

// The file name carries the time only to the second, so two saves within one second share a path
// and the later text replaces the earlier one.
TEST_F(Archivos, DosGuardadosEnElMismoSegundoDejanElSegundo) {
  std::string a, b;
  // Retry until both land in the same second (almost always the first time).
  for (int i = 0; i < 5 && (a.empty() || a != b); ++i) {
    a = guardar_respuesta_en_documento("primera");
    b = guardar_respuesta_en_documento("segunda");
  }
  ASSERT_EQ(a, b);
  std::ifstream f(b);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "segunda");
}

TEST_F(Archivos, SinPoderCrearDescargasDevuelveVacio) {
  // A regular file with the folder's name makes creating the folder fail, even when the tests run
  // as root.
  std::ofstream(tmp_.ruta() / "Downloads") << "un archivo donde iría la carpeta";
  EXPECT_EQ(guardar_respuesta_en_documento("x"), "");
  EXPECT_TRUE(hay("⚠️ Error al guardar documento en Descargas: "));
}

TEST_F(Archivos, ImprimeConLp) {
  std::string ruta = guardar_respuesta_en_documento("para imprimir");
  EXPECT_TRUE(imprimir_archivo(ruta));
  EXPECT_EQ(log_lp(), "lp\t" + ruta + "\n");
  EXPECT_TRUE(hay("🖨 Enviando a imprimir: " + ruta));
}

// A name starting with "-" would be read by lp as an option. Made absolute, the argument starts
// with "/" and can only be a file.
TEST_F(Archivos, RutaRelativaLlegaAbsolutaALp) {
  fs::path viejo = fs::current_path();
  fs::current_path(tmp_.ruta());
  std::ofstream("-n5.txt") << "x";
  bool ok = imprimir_archivo("-n5.txt");
  // The working directory belongs to the whole process, so it is put back before the checks, which
  // use the saved result.
  fs::current_path(viejo);
  EXPECT_TRUE(ok);
  EXPECT_EQ(log_lp(), "lp\t" + (tmp_.ruta() / "-n5.txt").string() + "\n");
}

TEST_F(Archivos, FalloDeLpOArchivoInexistente) {
  // The fake lp takes its exit code from lp.rc and its output from lp.out; the code shows up in
  // the warning.
  std::ofstream(tmp_.ruta() / "fakebin" / "lp.rc") << "1";
  std::ofstream(tmp_.ruta() / "fakebin" / "lp.out") << "lp: Error - no default destination available.";
  std::string ruta = guardar_respuesta_en_documento("x");
  EXPECT_FALSE(imprimir_archivo(ruta));
  EXPECT_TRUE(hay("⚠️ Error al enviar a imprimir: lp terminó con código 1"));

  // Console and log are emptied so that the checks below see only the next two calls, which must
  // stop before lp is run.
  consola_.limpiar();
  fs::remove(tmp_.ruta() / "fakebin.log");
  EXPECT_FALSE(imprimir_archivo((tmp_.ruta() / "no_existe.txt").string()));
  EXPECT_FALSE(imprimir_archivo(""));
  EXPECT_TRUE(hay("⚠️ No se puede imprimir: archivo no existe."));
  EXPECT_EQ(log_lp(), "") << "lp is not called";
}

// Where a document goes: the desktop's download folder, as xdg-user-dir names it; without
// one, the Spanish or the English folder that is there.
TEST(CarpetaDescargas, LaDelEscritorioOLaQueExiste) {
  test::CarpetaTemporal tmp("kelo-descargas");
  const fs::path home = tmp.ruta() / "casa";
  fs::create_directories(home);
  // xdg is the raw output of xdg-user-dir, line break included, and existen lists the folders made
  // under home before the choice.
  struct Caso {
    const char* nombre;
    std::string xdg;
    std::vector<std::string> existen;
    fs::path esperada;
  };
  // A usable answer wins even if its folder doesn't exist yet, or if Downloads does. Home itself,
  // a relative path, the root or no answer are set aside; then Descargas is taken if present,
  // otherwise Downloads.
  const Caso casos[] = {
      {"the desktop's folder", (home / "Descargas").string() + "\n", {}, home / "Descargas"},
      {"another name, trailing slash", (home / "Mis descargas/").string(), {"Downloads"}, home / "Mis descargas"},
      {"not set: home itself", home.string() + "\n", {"Descargas"}, home / "Descargas"},
      {"not asked, both exist", "", {"Downloads", "Descargas"}, home / "Descargas"},
      {"only the English one", "", {"Downloads"}, home / "Downloads"},
      {"a relative answer", "Descargas", {}, home / "Downloads"},
      {"the root", "/", {}, home / "Downloads"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Home starts empty for each row. Otherwise the Descargas made for "both exist" would still be
    // there for "only the English one" and change its result.
    fs::remove_all(home);
    fs::create_directories(home);
    for (const auto& d : c.existen) fs::create_directories(home / d);
    EXPECT_EQ(_elegir_carpeta_descargas(c.xdg, home), c.esperada);
  }
}

TEST_F(Archivos, GuardaEnLaCarpetaDeDescargasDelEscritorioYLaRespuestaLaNombra) {
  if (!util::buscar_en_path("xdg-user-dir")) GTEST_SKIP() << "xdg-user-dir is not installed";
  fs::create_directories(tmp_.ruta() / ".config");
  std::ofstream(tmp_.ruta() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
  // When set, XDG_CONFIG_HOME takes the place of $HOME/.config, and xdg-user-dir would not read
  // the file written above.
  unsetenv("XDG_CONFIG_HOME");
  std::string ruta = guardar_respuesta_en_documento("hola");
  ASSERT_FALSE(ruta.empty());
  EXPECT_EQ(fs::path(ruta).parent_path(), tmp_.ruta() / "Descargas");
  EXPECT_FALSE(fs::exists(tmp_.ruta() / "Downloads"));
}
}  // namespace
}  // namespace kelo::docs_impresion
