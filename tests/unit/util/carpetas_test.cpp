// Where the state lives and where resources are found: the portable layout, an installed
// layout, the XDG data folder, KELO_HOME, and the resource search order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/estado_base.h"
#include "util/rutas.h"

namespace kelo::util {
namespace {
namespace fs = std::filesystem;

class Carpetas : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("KELO_RESOURCE_DIR"); }
  fs::path carpeta(const fs::path& rel) {
    fs::create_directories(raiz_ / rel);
    return raiz_ / rel;
  }
  void archivo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  test::EstadoBaseGuardado estado_;  // BASE_DIR comes back
  test::CarpetaTemporal tmp_{"kelo-carpetas"};
  fs::path raiz_ = tmp_.ruta();
};

TEST_F(Carpetas, BaseDirSegunLaDisposicion) {
  const fs::path portatil = carpeta("build");
  const fs::path instalado = carpeta("raiz/usr/bin");
  carpeta("raiz/usr/share/kelo");
  const fs::path bin_suelto = carpeta("suelto/bin");  // a "bin" folder without installed resources
  const fs::path home = carpeta("home");
  // No file can be created under /proc, whoever runs the test.
  const fs::path sin_escritura = "/proc/self";
  struct Caso {
    const char* nombre;
    fs::path exe;
    std::string kelo_home, xdg;
    fs::path esperado;
  };
  const Caso casos[] = {
      {"portátil: la carpeta del ejecutable", portatil, "", raiz_ / "xdg", portatil},
      {"una carpeta bin sin recursos instalados es portátil", bin_suelto, "", "", bin_suelto},
      {"instalado: XDG_DATA_HOME/kelo", instalado, "", (raiz_ / "xdg").string(), raiz_ / "xdg" / "kelo"},
      {"instalado sin XDG_DATA_HOME", instalado, "", "", home / ".local" / "share" / "kelo"},
      {"XDG_DATA_HOME relativo no vale", instalado, "", "datos", home / ".local" / "share" / "kelo"},
      {"carpeta del ejecutable sin escritura", sin_escritura, "", "", home / ".local" / "share" / "kelo"},
      {"KELO_HOME gana a la portátil", portatil, (raiz_ / "mi" / ".." / "casa").string(), "", raiz_ / "casa"},
      {"KELO_HOME gana a la instalada", instalado, (raiz_ / "casa").string(), (raiz_ / "xdg").string(), raiz_ / "casa"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(_elegir_base_dir(c.exe, c.kelo_home, c.xdg, home), c.esperado);
  }
  // A relative KELO_HOME is taken from the current folder.
  EXPECT_EQ(_elegir_base_dir(portatil, "datos_kelo", "", home), fs::current_path() / "datos_kelo");
  // Choosing creates nothing, and the probe for writing leaves nothing behind.
  EXPECT_FALSE(fs::exists(raiz_ / "xdg"));
  EXPECT_FALSE(fs::exists(raiz_ / "casa"));
  EXPECT_TRUE(fs::is_empty(portatil));
  EXPECT_TRUE(fs::is_empty(bin_suelto));
}

TEST_F(Carpetas, EscrituraProbadaDeVerdad) {
  EXPECT_TRUE(_carpeta_escribible(carpeta("a")));
  EXPECT_FALSE(_carpeta_escribible(raiz_ / "no-existe"));
  EXPECT_FALSE(_carpeta_escribible("/proc/self"));
  EXPECT_TRUE(fs::is_empty(raiz_ / "a"));
}

TEST_F(Carpetas, OrdenDeBusquedaDeRecursos) {
  const fs::path base = raiz_ / "datos", exe = raiz_ / "usr" / "bin";
  EXPECT_EQ(_carpetas_recursos(base, exe, (raiz_ / "extra").string()),
            (std::vector<fs::path>{base, exe, raiz_ / "usr" / "share" / "kelo", raiz_ / "extra"}));
  // The portable layout: state folder and executable folder are one; each folder once.
  EXPECT_EQ(_carpetas_recursos(exe, exe, ""), (std::vector<fs::path>{exe, raiz_ / "usr" / "share" / "kelo"}));
  EXPECT_EQ(_carpetas_recursos(base, exe, (raiz_ / "usr" / "share" / "kelo/").string()),
            (std::vector<fs::path>{base, exe, raiz_ / "usr" / "share" / "kelo"}));
}

TEST_F(Carpetas, ElPrimeroQueTieneElRecursoGana) {
  const fs::path base = carpeta("datos"), extra = carpeta("extra");
  fijar_base_dir(base);
  ::setenv("KELO_RESOURCE_DIR", extra.c_str(), 1);
  // Nowhere: the path under the state folder, where the user would put it.
  EXPECT_EQ(_resolver_recurso("sonidos/timbre.mp3"), base / "sonidos" / "timbre.mp3");
  archivo(extra / "sonidos" / "timbre.mp3");
  EXPECT_EQ(_resolver_recurso("sonidos/timbre.mp3"), extra / "sonidos" / "timbre.mp3");
  archivo(base / "sonidos" / "timbre.mp3");
  EXPECT_EQ(_resolver_recurso("sonidos/timbre.mp3"), base / "sonidos" / "timbre.mp3");
}

}  // namespace
}  // namespace kelo::util
