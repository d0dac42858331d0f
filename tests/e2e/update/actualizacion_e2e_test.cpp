// The self-update of the real binary: a fake web site on 127.0.0.1 offers a newer
// version, the console question is answered through standard input (no window), and the
// replacement script takes over once the program has ended.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/archivos.h"
#include "support/prueba_e2e.h"
#include "util/proceso.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;

const char* kPregunta = "¿Actualizar ahora? (s/n): ";

// The "new version": a small program followed by enough bytes to need several pieces.
const std::string& ejecutable_nuevo() {
  static const std::string s = [] {
    std::string x = "#!/bin/sh\necho 'KELO 1.0.10'\nexit 0\n";
    x += std::string(2 * 1024 * 1024 + 100, '#');
    return x;
  }();
  return s;
}

std::string sha256_de(const std::string& datos) {
  CarpetaTemporal dir("kelo-e2e-sha");
  fs::path p = dir.ruta() / "x";
  escribir(p, datos);
  auto r = util::ejecutar_proceso({"sha256sum", p.string()});
  return r.salida.substr(0, 64);
}

std::vector<std::string> nombres_en(const fs::path& dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// Neither broker nor fakes: the far side is the update web site below.
class Actualizacion : public PruebaE2E {
 protected:
  Actualizacion() : PruebaE2E({.broker = false, .openai = false}) {}
  void SetUp() override {
    PruebaE2E::SetUp();
    srv_.Get("/kelo/version.json", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard<std::mutex> lk(m_);
      r.set_content(descripcion_, "application/json");
    });
    srv_.Get("/descargas/kelo-1.0.10", [this](const httplib::Request&, httplib::Response& r) {
      ++descargas_;
      r.set_content(ejecutable_nuevo(), "application/octet-stream");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    hilo_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() has no effect until the loop runs: wait for it, so TearDown cannot hang.
    for (int i = 0; i < 500 && !srv_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    base_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    srv_.stop();
    hilo_.join();
  }
  std::string descripcion(const std::string& sha) {
    std::string d = "\xEF\xBB\xBF{\"version\": \"1.0.10\", \"url\": \"" + base_ +
                    "/descargas/kelo-1.0.10?canal=estable\", \"notes\": \"Arreglos\"";
    if (!sha.empty()) d += ", \"sha256\": \"" + sha + "\"";
    return d + "}";
  }
  void fijar_descripcion(std::string d) {
    std::lock_guard<std::mutex> lk(m_);
    descripcion_ = std::move(d);
  }
  OpcionesKelo opciones() const {
    OpcionesKelo op = PruebaE2E::opciones();
    op.update_url = base_ + "/kelo/version.json";
    op.entorno["KELO_UPDATE_CONSOLE"] = "1";  // standard input is a pipe here
    return op;
  }
  // Starts the program and answers the update question.
  void responder(ProcesoKelo& k, const std::string& respuesta) {
    k.iniciar();
    ASSERT_TRUE(k.esperar_linea(kPregunta, 30)) << k.salida();
    // The question holds the console from before it is printed, so the answer cannot be
    // taken by the Enter-key reader.
    k.escribir_stdin(respuesta + "\n");
  }

  httplib::Server srv_;
  std::thread hilo_;
  int port_ = 0;
  std::string base_;
  std::mutex m_;
  std::string descripcion_;  // guarded by m_ (set by the test, read by the server's thread)
  std::atomic<int> descargas_{0};
};

TEST_F(Actualizacion, AcceptedUpdateReplacesTheExecutableAfterTheProgramEnds) {
  fijar_descripcion(descripcion(sha256_de(ejecutable_nuevo())));
  ProcesoKelo k(opciones());
  const fs::path exe = k.base_dir() / "kelo";
  const fs::path updates = k.base_dir() / "_tmp" / "kelo_updates";
  const auto modo = fs::status(exe).permissions();
  responder(k, "s");

  ASSERT_TRUE(k.esperar_linea("Actualizacion descargada. KELO se cerrara en 3 segundos.", 30)) << k.salida();
  EXPECT_TRUE(k.esperar_linea("Vuelve a abrirlo manualmente."));
  EXPECT_TRUE(k.esperar_linea("Descargando actualizacion..."));
  EXPECT_EQ(descargas_, 1);
  EXPECT_EQ(k.contar("Hay una nueva version de KELO (1.0.10)."), 1u);
  EXPECT_EQ(k.contar("Notas:"), 1u);
  // The program ends by itself about three seconds later.
  auto codigo = k.esperar_salida(20);
  ASSERT_TRUE(codigo) << k.salida();
  EXPECT_EQ(*codigo, 0);
  // The answer went to the question, not to the Enter-key reader: had the reader taken it,
  // its prompt would have come again. Counted once the program has ended, since on a loaded
  // machine the reader may start after the download.
  EXPECT_LE(k.contar("Pulsa ENTER para hablar"), 1u) << k.salida();

  // The script, in its own session, puts the new executable in place and cleans up.
  ASSERT_TRUE(esperar_en_disco([&] { return leer(exe) == ejecutable_nuevo() && !fs::exists(updates / "kelo-1.0.10"); },
                               std::chrono::seconds(20)))
      << leer(updates / "update.log");
  ASSERT_TRUE(esperar_en_disco(
      [&] {
        return nombres_en(updates) == std::vector<std::string>{"update.log", "update_debug.log"};
      },
      std::chrono::seconds(10)))
      << ::testing::PrintToString(nombres_en(updates));
  EXPECT_EQ(fs::status(exe).permissions(), modo);
  // Nothing of the hand-over is left beside the executable; the program's own state files
  // and folders (documents, music, registry, the data folder's lock, the log) may be there.
  std::vector<std::string> restos;
  for (const auto& n : nombres_en(k.base_dir()))
    if (n != "documentos" && n != "musica" && n != "registro_docs.json" && n != "faiss_index" &&
        n != "memoria_kelo.json" && n != "recordatorios_kelo.json" && n != "kelo.lock" && n.rfind("kelo.log", 0) != 0)
      restos.push_back(n);
  EXPECT_EQ(restos, (std::vector<std::string>{"_fakebin", "_home", "_tmp", "config.json", "kelo"}))
      << ::testing::PrintToString(nombres_en(k.base_dir()));
  auto r = util::ejecutar_proceso({exe.string()});
  EXPECT_EQ(r.salida, "KELO 1.0.10\n");

  const std::string log = leer(updates / "update.log");
  EXPECT_NE(log.find(" Esperando cierre del proceso "), std::string::npos) << log;
  EXPECT_NE(log.find(" Copiando " + (updates / "kelo-1.0.10").string() + " -> " + exe.string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" Copia completada\n"), std::string::npos) << log;
  const std::string debug = leer(updates / "update_debug.log");
  EXPECT_NE(debug.find(" download_start url=" + base_ +
                       "/descargas/kelo-1.0.10?canal=estable dest=" + (updates / "kelo-1.0.10").string() + "\n"),
            std::string::npos)
      << debug;
  EXPECT_NE(debug.find(" download_ok dest=" + (updates / "kelo-1.0.10").string() + "\n"), std::string::npos);
  EXPECT_NE(debug.find(" script_create_ok path=" + (updates / "kelo_update_").string()), std::string::npos);
  EXPECT_NE(debug.find(" script_launch path="), std::string::npos);
}

TEST_F(Actualizacion, AnUnverifiedOrRefusedUpdateNeverReplacesAnything) {
  struct Caso {
    std::string nombre;
    std::string sha;
    std::string respuesta;
    std::string mensaje;
    int descargas;
  };
  const std::vector<Caso> casos = {
      {"wrong digest", std::string(64, 'f'), "s", "El archivo de actualizacion no paso la verificacion.", 1},
      {"no digest", "", "si", "El archivo de actualizacion no paso la verificacion.", 1},
      {"refused", sha256_de(ejecutable_nuevo()), "no", "Actualizacion cancelada por el usuario.", 0},
  };
  const std::string original = leer(ruta_binario_kelo());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    descargas_ = 0;
    fijar_descripcion(descripcion(c.sha));
    ProcesoKelo k(opciones());
    const fs::path updates = k.base_dir() / "_tmp" / "kelo_updates";
    responder(k, c.respuesta);
    ASSERT_TRUE(k.esperar_linea(c.mensaje, 30)) << k.salida();
    // Past the moment when an accepted update would have ended the program.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_TRUE(k.vivo()) << k.salida();
    EXPECT_EQ(k.contar("Actualizacion descargada"), 0u);
    EXPECT_EQ(descargas_, c.descargas);
    EXPECT_TRUE(leer(k.base_dir() / "kelo") == original);
    for (const auto& n : nombres_en(updates)) EXPECT_EQ(n, "update_debug.log");
    EXPECT_EQ(leer(updates / "update_debug.log").find("script_"), std::string::npos);
    // The answer went to the question; the next line goes to the Enter-key reader again.
    EXPECT_EQ(k.contar("Pulsa ENTER para hablar"), 1u) << k.salida();
    EXPECT_EQ(k.contar("⌨️ Texto desde la consola"), 0u) << k.salida();
    k.escribir_stdin("\n");
    EXPECT_TRUE(k.esperar([n = 0](const std::string& l) mutable {
      return l.find("Pulsa ENTER para hablar") != std::string::npos && ++n == 2;
    })) << k.salida();
  }
}

}  // namespace
}  // namespace kelo::test
