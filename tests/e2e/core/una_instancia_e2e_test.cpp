// One Kelo per data folder: a second start on the folder of a running one is refused with
// one line that names the folder and the running process, ends with its own status, and
// leaves the first one alone (it still answers, once, and stays "online" on MQTT).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/carpeta_temporal.h"
#include "support/prueba_e2e.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UnaInstanciaE2E : public PruebaE2E {
 protected:
  // Programs that share the data folder `datos` (KELO_HOME), its config.json written once.
  OpcionesKelo en_la_carpeta(const CarpetaTemporal& datos) const {
    OpcionesKelo op = opciones();
    op.entorno["KELO_HOME"] = datos.ruta().string();
    std::ofstream(datos / "config.json") << op.config->dump(4);
    op.config.reset();
    return op;
  }
};

TEST_F(UnaInstanciaE2E, LaSegundaEnLaMismaCarpetaSeNiegaYLaPrimeraSigue) {
  CarpetaTemporal datos("kelo-datos-compartidos");
  const OpcionesKelo op = en_la_carpeta(datos);

  ProcesoKelo primera(op);
  ASSERT_TRUE(arrancar(primera));
  ASSERT_TRUE(primera.esperar_linea("(No hay Arduino/ESP32 conectado")) << primera.salida();
  const size_t conexiones = broker_.contar_en_log("New client connected");
  const size_t mensajes = mqtt().messages().size();

  ProcesoKelo segunda(op);
  segunda.iniciar();
  ASSERT_EQ(segunda.esperar_salida(60), 3) << segunda.salida();
  // One line, naming the data folder and the process that has it.
  const std::regex linea("^❌ KELO ya está en marcha con la carpeta de datos " + datos.ruta().string() +
                         R"( \(proceso ([0-9]+)\)[^\n]*$)");
  std::smatch m;
  const std::string salida = segunda.salida();
  std::string primera_linea = salida.substr(0, salida.find('\n'));
  ASSERT_TRUE(std::regex_match(primera_linea, m, linea)) << salida;
  EXPECT_EQ(segunda.lineas().size(), 1u) << salida;
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + m[1].str() + "/exe", ec), primera.base_dir() / "kelo") << m[1].str();
  // It published nothing: it never even connected to the broker.
  EXPECT_EQ(broker_.contar_en_log("New client connected"), conexiones) << broker_.log();
  EXPECT_EQ(mqtt().messages().size(), mensajes);

  // The first one answers, once.
  ai_.push_chat("La capital de Perú es Lima.");
  EXPECT_EQ(pedir(primera, "¿cuál es la capital de Perú?", 30s), "La capital de Perú es Lima.");
  ASSERT_TRUE(esperar_fin_de_turno(30s)) << primera.salida();
  size_t respuestas = 0;
  for (const auto& msg : mqtt().messages()) respuestas += msg.topic == tema("response");
  EXPECT_EQ(respuestas, 1u);
  for (const auto& e : estados()) EXPECT_NE(e, "offline");
  // And a later subscriber is still told it is online.
  fakes::MqttTestClient tarde(broker_.host(), broker_.port());
  ASSERT_TRUE(tarde.connect());
  ASSERT_TRUE(tarde.subscribe(tema("status")));
  auto retenido = tarde.wait_for_topic(tema("status"));
  ASSERT_TRUE(retenido);
  EXPECT_EQ(retenido->payload, R"({"state": "online"})");
  EXPECT_TRUE(retenido->retain);
  EXPECT_TRUE(primera.vivo());
}

// The lock goes with the process, however it ends: after kill -9 a new start takes the folder.
TEST_F(UnaInstanciaE2E, UnaCarpetaQuedaLibreCuandoSuKeloMuere) {
  CarpetaTemporal datos("kelo-datos-compartidos");
  const OpcionesKelo op = en_la_carpeta(datos);
  {
    ProcesoKelo primera(op);
    ASSERT_TRUE(arrancar(primera));
    primera.senal(SIGKILL);
    ASSERT_TRUE(primera.esperar_salida(30)) << primera.salida();
  }
  mqtt().clear();
  ProcesoKelo otra(op);
  ASSERT_TRUE(arrancar(otra)) << otra.salida();
  EXPECT_EQ(otra.contar("ya está en marcha"), 0u) << otra.salida();
}

}  // namespace
}  // namespace kelo::test
