// The answer documents as the core sees them once installed: the file lands in the
// desktop's download folder and the reply names that folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/instalar/docs_impresion.h"
#include "kelo/core/capacidades/documentos_respuesta.h"
#include "support/estado_global.h"
#include "util/rutas.h"

namespace kelo::docs_impresion {
namespace {

namespace fs = std::filesystem;

class InstalarDocumentos : public test::PruebaAislada {
 protected:
  InstalarDocumentos() : PruebaAislada("kelo-instalar-docs") {}
  void SetUp() override {
    const char* h = std::getenv("HOME");
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    home_viejo_ = h ? h : "";
    // The lookup of the download folder must see only what the test writes. With XDG_CONFIG_HOME
    // unset, the configuration folder falls back to .config under this HOME.
    setenv("HOME", base().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override { setenv("HOME", home_viejo_.c_str(), 1); }
  std::string home_viejo_;
};

TEST_F(InstalarDocumentos, ElArchivoVaALaCarpetaDelEscritorioYLaRespuestaLaNombra) {
  struct Caso {
    const char* nombre;
    std::string user_dirs;  // ~/.config/user-dirs.dirs; empty: none
    const char* carpeta;
    bool necesita_xdg;
  };
  // The case that needs no tool comes first, so it is still checked when the skip below ends the
  // whole test.
  const Caso casos[] = {
      {"no desktop folders", "", "Downloads", false},
      {"the desktop's Spanish folder", "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n", "Descargas", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (c.necesita_xdg && !util::buscar_en_path("xdg-user-dir")) {
      GTEST_SKIP() << "xdg-user-dir is not installed";
    }
    // Removes the user-dirs.dirs of the previous round, so that each case starts with none.
    fs::remove_all(base() / ".config");
    if (!c.user_dirs.empty()) {
      fs::create_directories(base() / ".config");
      std::ofstream(base() / ".config" / "user-dirs.dirs") << c.user_dirs;
    }
    instalar();
    auto d = core::documentos_respuesta();
    const std::string ruta = d->guardar_respuesta_en_documento("hola");
    ASSERT_FALSE(ruta.empty());
    // For the second case this expects the file directly in Descargas under the test's HOME, and
    // "Descargas" as the name given in the reply.
    EXPECT_EQ(fs::path(ruta).parent_path(), base() / c.carpeta);
    EXPECT_EQ(d->nombre_carpeta(ruta), c.carpeta);
  }
}

}  // namespace
}  // namespace kelo::docs_impresion
