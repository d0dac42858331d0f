// The log file beside the state files: every console line with its date and time, private
// to the user, rotated by size with two older files kept; nothing when the journal keeps
// the lines already.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "util/log.h"

namespace kelo::util {
namespace {
namespace fs = std::filesystem;

// Permission bits only. A failed stat gives 0, so a missing file cannot pass for one with mode
// 0600.
mode_t modo(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Runs with INVOCATION_ID, JOURNAL_STREAM and DISPLAY as given (nullptr: unset; no
// WAYLAND_DISPLAY), then puts them back.
class Entorno {
 public:
  Entorno(const char* invocacion, const char* flujo, const char* pantalla = nullptr) {
    for (const char* v : {"INVOCATION_ID", "JOURNAL_STREAM", "DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* a = std::getenv(v);
      // nullopt records a variable that was unset, apart from one that was empty, so the
      // destructor can restore exactly what was there.
      antes_.emplace_back(v, a ? std::optional<std::string>(a) : std::nullopt);
    }
    poner("INVOCATION_ID", invocacion);
    poner("JOURNAL_STREAM", flujo);
    poner("DISPLAY", pantalla);
    poner("WAYLAND_DISPLAY", nullptr);
  }
  // Closing the log too keeps it from staying open into the next test, or into the next case of a
  // loop. The object must outlive the log calls it covers.
  ~Entorno() {
    for (const auto& [v, a] : antes_) poner(v.c_str(), a ? a->c_str() : nullptr);
    cerrar_registro();
  }

 private:
  static void poner(const char* v, const char* valor) {
    if (valor)
      ::setenv(v, valor, 1);
    else
      ::unsetenv(v);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> antes_;
};

TEST(Registro, CadaLineaConSuHoraEnUnArchivoPrivado) {
  Entorno e(nullptr, nullptr);
  test::CarpetaTemporal tmp("kelo-registro");
  // There already, readable by everyone: the file is made private.
  std::ofstream(tmp / "kelo.log") << "2027-01-01 10:00:00 una línea de antes\n";
  ::chmod((tmp / "kelo.log").c_str(), 0644);
  ASSERT_EQ(iniciar_registro(tmp.ruta()), tmp / "kelo.log");
  EXPECT_EQ(ruta_registro(), tmp / "kelo.log");
  log("✅ Primera línea");
  log("⚠️ Segunda línea");
  EXPECT_EQ(modo(tmp / "kelo.log"), 0600u);
  const std::string texto = test::leer(tmp / "kelo.log");
  // The old line must come first, so the file is appended to and not emptied; the final $ leaves
  // no room for anything after the second line.
  EXPECT_TRUE(std::regex_search(texto, std::regex("una línea de antes\n"
                                                  R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ✅ Primera línea\n)"
                                                  R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ⚠️ Segunda línea\n$)")))
      << texto;
}

TEST(Registro, SeRotaPorTamanoYGuardaDosAnteriores) {
  Entorno e(nullptr, nullptr);
  test::CarpetaTemporal tmp("kelo-registro");
  ASSERT_FALSE(iniciar_registro(tmp.ruta(), 100).empty());
  // 40 bytes a line with its time: two lines fit in 100 bytes, the third starts a new file.
  for (int i = 0; i < 9; ++i) log("línea " + std::to_string(i) + std::string(12, 'x'));
  // The nine lines end up as 0-1, 2-3, 4-5, 6-7 and 8. The newest file holds 8, ".1" holds 6 and
  // 7, ".2" holds 4 and 5, and the first four lines are gone.
  EXPECT_NE(test::leer(tmp / "kelo.log").find("línea 8"), std::string::npos);
  EXPECT_NE(test::leer(tmp / "kelo.log.1").find("línea 7"), std::string::npos);
  EXPECT_NE(test::leer(tmp / "kelo.log.2").find("línea 5"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "kelo.log.3"));
  for (const char* n : {"kelo.log", "kelo.log.1", "kelo.log.2"}) {
    EXPECT_LE(fs::file_size(tmp / n), 100u) << n;
    EXPECT_EQ(modo(tmp / n), 0600u) << n;
  }
  // A start with a full file begins a new one.
  cerrar_registro();
  // Written straight to the file while the log is closed: it now exceeds 100 bytes, which
  // iniciar_registro has to notice when it opens it.
  std::ofstream(tmp / "kelo.log", std::ios::app) << std::string(200, 'y') << "\n";
  ASSERT_FALSE(iniciar_registro(tmp.ruta(), 100).empty());
  log("nueva");
  EXPECT_EQ(test::leer(tmp / "kelo.log").find('y'), std::string::npos);
  EXPECT_NE(test::leer(tmp / "kelo.log.1").find(std::string(200, 'y')), std::string::npos);
}

TEST(Registro, NadaCuandoElDiarioGuardaLasLineas) {
  test::CarpetaTemporal tmp("kelo-registro");
  struct stat st {};
  ASSERT_EQ(::fstat(STDOUT_FILENO, &st), 0);
  // JOURNAL_STREAM holds the "device:inode" pair of the journal's stream. Building it from the
  // real standard output makes the process look connected to the journal, wherever the test runs.
  const std::string flujo = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  struct Caso {
    const char* nombre;
    const char* invocacion;
    const char* flujo;
    const char* pantalla;
    bool diario;
  };
  // INVOCATION_ID alone is enough, JOURNAL_STREAM counts only when it names the real standard
  // output, a set DISPLAY overrules both, and empty values count as unset.
  const Caso casos[] = {
      {"run by systemd", "0123456789abcdef", nullptr, nullptr, true},
      {"standard output is the journal's stream", nullptr, flujo.c_str(), nullptr, true},
      {"started from the desktop's menu, on the session's journal", "0123456789abcdef", flujo.c_str(), ":0", false},
      {"a stream inherited from elsewhere", nullptr, "1:2", nullptr, false},
      {"neither", nullptr, nullptr, nullptr, false},
      {"set but empty", "", "", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Entorno e(c.invocacion, c.flujo, c.pantalla);
    // The case before may have left a file, which would falsify the exists check below; removing
    // an absent file is no error.
    fs::remove(tmp / "kelo.log");
    EXPECT_EQ(_salida_al_diario(), c.diario);
    EXPECT_EQ(iniciar_registro(tmp.ruta()).empty(), c.diario);
    log("una línea");
    EXPECT_EQ(fs::exists(tmp / "kelo.log"), !c.diario);
  }
}

TEST(Registro, UnaCarpetaSinPermisoLoDiceYSigueEnLaConsola) {
  Entorno e(nullptr, nullptr);
  test::CarpetaTemporal tmp("kelo-registro");
  // A missing folder is reported by an empty path and not created; log() must then still be
  // callable without an open file.
  EXPECT_TRUE(iniciar_registro(tmp / "no-existe").empty());
  EXPECT_TRUE(ruta_registro().empty());
  log("sigue");
}

}  // namespace
}  // namespace kelo::util
