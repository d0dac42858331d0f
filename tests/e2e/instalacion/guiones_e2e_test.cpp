// The set-up scripts as a household runs them: scripts/setup.sh installs what building and
// running need and leaves the machine's services alone (a broker that a home-automation hub
// uses keeps running); scripts/test.sh adds the test and CI tools. The scripts run for real
// against stand-ins for the system's programs (sudo, apt-get, dpkg-query, systemctl, cmake),
// which write down how they were called.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "util/proceso.h"
#include "util/texto.h"

namespace {
namespace fs = std::filesystem;
using kelo::test::CarpetaTemporal;

const fs::path RAIZ = KELO_SOURCE_DIR;

std::string leer(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A stand-in that appends "<name> <arguments>" to the log and ends with status 0 (or
// the given body's status).
void programa(const fs::path& dir, const std::string& nombre, const std::string& cuerpo = "exit 0") {
  fs::path p = dir / nombre;
  std::ofstream(p) << "#!/bin/bash\necho \"" << nombre << " $*\" >>\"$KELO_LLAMADAS\"\n" << cuerpo << "\n";
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

struct Corrida {
  int codigo = -1;
  std::string salida;
  std::vector<std::string> llamadas;
  // The packages of every "apt-get install" call.
  std::set<std::string> instalados() const {
    std::set<std::string> out;
    for (const auto& l : llamadas) {
      if (l.rfind("apt-get ", 0) != 0 || l.find(" install ") == std::string::npos) continue;
      for (const auto& p : kelo::util::dividir(l, " "))
        if (!p.empty() && p[0] != '-' && p != "apt-get" && p != "install") out.insert(p);
    }
    return out;
  }
  bool llamo(const std::string& prefijo) const {
    return std::any_of(llamadas.begin(), llamadas.end(), [&](const auto& l) { return l.rfind(prefijo, 0) == 0; });
  }
};

// Runs `guion` with the stand-ins first in PATH, as a user who is not root (so through sudo).
Corrida correr(const std::string& guion, const std::vector<std::string>& entorno = {}) {
  CarpetaTemporal tmp("kelo-guiones");
  fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  const fs::path llamadas = tmp / "llamadas.txt";
  programa(bin, "id", "echo 1000");
  programa(bin, "sudo", "exec \"$@\"");
  programa(bin, "apt-get");
  programa(bin, "dpkg-query", "exit 1");  // nothing is installed yet
  programa(bin, "systemctl");
  programa(bin, "cmake");
  std::vector<std::string> argv = {"env",
                                   "-i",
                                   "PATH=" + bin.string() + ":/usr/bin:/bin",
                                   "HOME=" + (tmp / "home").string(),
                                   "KELO_LLAMADAS=" + llamadas.string(),
                                   "KELO_BUILD_DIR=" + (tmp / "build").string()};
  argv.insert(argv.end(), entorno.begin(), entorno.end());
  argv.push_back("bash");
  argv.push_back((RAIZ / guion).string());
  argv.push_back((tmp / "build").string());
  kelo::util::OpcionesProceso op;
  op.timeout_s = 60;
  auto r = kelo::util::ejecutar_proceso(argv, op);
  Corrida c;
  c.codigo = r.codigo;
  c.salida = r.salida + r.errores;
  for (const auto& l : kelo::util::dividir(leer(llamadas), "\n"))
    if (!l.empty()) c.llamadas.push_back(l);
  return c;
}

// What only the tests and CI need: never installed for someone who just runs Kelo.
const std::vector<std::string> SOLO_PRUEBAS = {"clang-tidy",   "clang-format",
                                               "clang",        "libclang-rt-14-dev",
                                               "stress-ng",    "wine",
                                               "wine64",       "g++-mingw-w64-x86-64-posix",
                                               "mosquitto",    "mosquitto-clients",
                                               "xvfb",         "xdotool",
                                               "libgtest-dev", "libbenchmark-dev",
                                               "lintian",      "desktop-file-utils"};
// What running Kelo needs.
const std::vector<std::string> PARA_USAR = {"libmosquitto-dev", "qt6-base-dev", "ffmpeg",    "espeak-ng",
                                            "libespeak-ng-dev", "vlc-bin",      "xdg-utils", "xdg-user-dirs"};

TEST(Guiones, NingunoDetieneDesactivaNiEnmascaraUnServicio) {
  for (const char* guion : {"scripts/setup.sh", "scripts/test.sh"}) {
    SCOPED_TRACE(guion);
    const std::string texto = leer(RAIZ / guion);
    ASSERT_FALSE(texto.empty());
    for (const char* orden : {"systemctl", "service mosquitto", "update-rc.d", "pkill", "killall"})
      EXPECT_EQ(texto.find(orden), std::string::npos) << orden;
  }
}

TEST(Guiones, SetupInstalaSoloLoDeConstruirYUsarYDejaLosServicios) {
  Corrida c = correr("scripts/setup.sh");
  ASSERT_EQ(c.codigo, 0) << c.salida;
  EXPECT_FALSE(c.llamo("systemctl")) << c.salida;
  // Through sudo, as a user who is not root.
  EXPECT_TRUE(c.llamo("sudo apt-get install -y --no-install-recommends ")) << c.salida;
  const auto inst = c.instalados();
  for (const auto& p : PARA_USAR) EXPECT_TRUE(inst.count(p)) << p;
  for (const auto& p : SOLO_PRUEBAS) EXPECT_FALSE(inst.count(p)) << p;
  // A new build folder: the program alone, as a household builds it.
  auto conf =
      std::find_if(c.llamadas.begin(), c.llamadas.end(), [](const auto& l) { return l.rfind("cmake -S ", 0) == 0; });
  ASSERT_NE(conf, c.llamadas.end()) << c.salida;
  EXPECT_NE(conf->find("-DKELO_BUILD_TESTS=OFF"), std::string::npos) << *conf;
  EXPECT_TRUE(c.llamo("cmake --build ")) << c.salida;
}

TEST(Guiones, TestAnadeLasHerramientasDePruebaSinTocarLosServicios) {
  // No check picked: the set-up alone.
  Corrida c = correr("scripts/test.sh", {"KELO_CHECKS=ninguno"});
  ASSERT_EQ(c.codigo, 0) << c.salida;
  EXPECT_FALSE(c.llamo("systemctl")) << c.salida;
  const auto inst = c.instalados();
  for (const auto& p : PARA_USAR) EXPECT_TRUE(inst.count(p)) << p;
  for (const auto& p : SOLO_PRUEBAS) EXPECT_TRUE(inst.count(p)) << p;
  auto conf =
      std::find_if(c.llamadas.begin(), c.llamadas.end(), [](const auto& l) { return l.rfind("cmake -S ", 0) == 0; });
  ASSERT_NE(conf, c.llamadas.end()) << c.salida;
  // The tests are built: the last word on them is theirs.
  const size_t on = conf->rfind("-DKELO_BUILD_TESTS=ON"), off = conf->rfind("-DKELO_BUILD_TESTS=OFF");
  ASSERT_NE(on, std::string::npos) << *conf;
  EXPECT_TRUE(off == std::string::npos || off < on) << *conf;
}

}  // namespace
