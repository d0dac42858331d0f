// The real binary as a user or a package installs it: its command line, and where its
// state lives in the portable layout, an installed layout (bin/ beside share/kelo),
// under XDG_DATA_HOME and under KELO_HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "support/proceso_kelo.h"

using kelo::test::OpcionesKelo;
using kelo::test::ProcesoKelo;
namespace fs = std::filesystem;

namespace {

// Runs the real program once per row of two tables and compares what it prints and leaves on disk.
// The first table checks exit status and output of command lines that are answered without
// starting up. The second starts the program fully in differing layouts and environments, and
// finds its data folder from the path in the new-config message. Permissions and leftovers are
// then read straight from disk by the two helpers here. Each row gets a process object of its own,
// and a failed ASSERT ends the whole test, so later rows do not run.
mode_t modo(const fs::path& p) {
  struct stat st {};
  // A path that cannot be read yields 0, which matches neither 0600 nor 0700, so a missing file
  // fails the comparison.
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Everything under `carpeta`, as relative paths.
std::vector<std::string> contenido(const fs::path& carpeta) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(carpeta)) out.push_back(fs::relative(e.path(), carpeta));
  // Directory iteration has no specified order; sorting lets callers compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LineaDeOrdenes, VersionAyudaYArgumentosRechazados) {
  struct Caso {
    std::vector<std::string> argumentos;
    int estado;
    std::vector<std::string> lineas;  // each must be printed
  };
  const Caso casos[] = {
      {{"--version"}, 0, {"kelo 1.0.9"}},
      {{"--help"},
       0,
       {"Uso: kelo [--version | --help]", "config.json", "recordatorios_kelo.json", "OPENAI_BASE_URL",
        "KELO_TELEGRAM_API_URL", "KELO_PROBE_ADDR", "KELO_UPDATE_URL", "KELO_SERIAL_EXTRA_PORTS", "KELO_HA_PREFIX",
        "KELO_HOME", "KELO_RESOURCE_DIR", "XDG_DATA_HOME"}},
      {{"--ayuda"}, 2, {"kelo: argumento no reconocido: --ayuda", "Uso: kelo [--version | --help]"}},
      {{"--version", "--help"}, 2, {"kelo: argumento no reconocido: --help", "Uso: kelo [--version | --help]"}},
      {{""}, 2, {"Uso: kelo [--version | --help]"}},
  };
  for (const auto& c : casos) {
    // front() needs at least one argument, so a row must not have an empty list.
    SCOPED_TRACE(c.argumentos.front());
    OpcionesKelo op;
    op.argumentos = c.argumentos;
    ProcesoKelo kelo(op);
    kelo.iniciar();
    ASSERT_EQ(kelo.esperar_salida(20.0), c.estado) << kelo.salida();
    for (const auto& l : c.lineas) EXPECT_TRUE(kelo.esperar_linea(l, 5.0)) << l << "\n" << kelo.salida();
    // Answering the command line starts nothing and writes nothing.
    EXPECT_FALSE(fs::exists(kelo.base_dir() / "config.json"));
    EXPECT_FALSE(fs::exists(kelo.home_dir() / ".local"));
  }
}

TEST(CarpetaDeDatos, SegunDondeEsteElEjecutable) {
  kelo::test::CarpetaTemporal otra("kelo-datos");
  struct Caso {
    const char* nombre;
    std::string ejecutable;
    bool instalado;  // share/kelo beside bin/
    std::map<std::string, std::string> entorno;
    // A function, because the base and home folders are known only once the row's process object
    // exists.
    std::function<fs::path(const ProcesoKelo&)> esperada;
  };
  const Caso casos[] = {
      {"portátil", "kelo", false, {}, [](const ProcesoKelo& k) { return k.base_dir(); }},
      {"instalado",
       "usr/bin/kelo",
       true,
       {},
       [](const ProcesoKelo& k) { return k.home_dir() / ".local" / "share" / "kelo"; }},
      {"instalado con XDG_DATA_HOME",
       "usr/bin/kelo",
       true,
       {{"XDG_DATA_HOME", (otra.ruta() / "xdg").string()}},
       [&](const ProcesoKelo&) { return otra.ruta() / "xdg" / "kelo"; }},
      {"portátil con KELO_HOME",
       "kelo",
       false,
       {{"KELO_HOME", (otra.ruta() / "casa").string()}},
       [&](const ProcesoKelo&) { return otra.ruta() / "casa"; }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    OpcionesKelo op;
    op.ejecutable = c.ejecutable;
    op.entorno = c.entorno;
    // Set after the row's environment is assigned, since that assignment replaces the whole map.
    op.entorno["OPENAI_API_KEY"] = "sk-test-key";
    // With the executable at usr/bin/kelo, this puts share/kelo beside its bin folder, which makes
    // the layout an installed one.
    if (c.instalado) op.preparar = [](const fs::path& base) { fs::create_directories(base / "usr/share/kelo"); };
    ProcesoKelo kelo(op);
    const fs::path datos = c.esperada(kelo);
    kelo.iniciar();
    ASSERT_TRUE(
        kelo.esperar_linea("⚠️ No se encontró " + (datos / "config.json").string() + ". Se creó uno nuevo."))
        << kelo.salida();
    ASSERT_TRUE(kelo.esperar_linea("(No hay Arduino/ESP32 conectado. Modo solo teclado/micrófono.)")) << kelo.salida();
    EXPECT_EQ(modo(datos / "config.json"), 0600u);
    if (datos != kelo.base_dir()) {
      // A folder of its own, private, and nothing written beside the executable.
      EXPECT_EQ(modo(datos), 0700u);
      // "usr/bin/kelo" gives usr/bin under the base folder; plain "kelo" gives the base folder
      // itself.
      const fs::path bin = (kelo.base_dir() / c.ejecutable).parent_path();
      EXPECT_FALSE(fs::exists(bin / "config.json"));
      if (c.instalado) {
        EXPECT_EQ(contenido(bin), std::vector<std::string>{"kelo"});
      }
    }
    kelo.terminar();
  }
}

// Started from the desktop menu nobody reads the console: its lines are in kelo.log in the
// data folder, private to the user; under systemd the journal has them and no file is made.
// A copy that keeps its files beside itself says so, since deleting that folder deletes them.
TEST(Registro, LasLineasQuedanEnKeloLogSalvoBajoSystemd) {
  kelo::test::CarpetaTemporal otra("kelo-datos");
  struct Caso {
    const char* nombre;
    std::map<std::string, std::string> entorno;
    bool archivo;
    bool aviso_portatil;
  };
  const Caso casos[] = {
      {"portable, from the menu", {{"INVOCATION_ID", ""}, {"JOURNAL_STREAM", ""}}, true, true},
      {"own data folder",
       {{"INVOCATION_ID", ""}, {"JOURNAL_STREAM", ""}, {"KELO_HOME", (otra / "casa").string()}},
       true,
       false},
      {"a systemd service",
       {{"INVOCATION_ID", "0123456789abcdef0123456789abcdef"}, {"JOURNAL_STREAM", ""}},
       false,
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    OpcionesKelo op;  // no key and no window: it says so and ends
    op.entorno = c.entorno;
    ProcesoKelo kelo(op);
    const fs::path datos = c.entorno.count("KELO_HOME") ? fs::path(c.entorno.at("KELO_HOME")) : kelo.base_dir();
    kelo.iniciar();
    ASSERT_EQ(kelo.esperar_salida(30), 1) << kelo.salida();
    const std::string aviso =
        "ℹ️ Los datos de KELO (config.json, memoria, recordatorios, documentos/, musica/) están en " +
        kelo.base_dir().string() + ", junto al programa: si borras esa carpeta, se borran con ella.";
    EXPECT_EQ(kelo.contar(aviso), c.aviso_portatil ? 1u : 0u) << kelo.salida();
    const fs::path registro = datos / "kelo.log";
    ASSERT_EQ(fs::exists(registro), c.archivo) << kelo.salida();
    if (!c.archivo) continue;
    EXPECT_EQ(modo(registro), 0600u);
    const std::string texto = kelo::test::leer(registro);
    EXPECT_NE(texto.find(" ❌ No se encontró OPENAI_API_KEY ni en config.json ni en variables de entorno.\n"),
              std::string::npos)
        << texto;
    EXPECT_NE(texto.find(" ⚠️ No se encontró " + (datos / "config.json").string()), std::string::npos) << texto;
  }
}

}  // namespace
