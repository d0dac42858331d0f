// The real binary with the speech service refusing every request: a reminder that fires
// is still heard on the (virtual) output device, spoken by the local voice, and the
// console says once that the local voice is in use.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "integration/audio_y_volumen/alsa_virtual.h"
#include "kelo/reminders/fechas.h"
#include "support/archivos.h"
#include "support/prueba_e2e.h"
#include "util/proceso.h"
#include "util/texto.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string BASE = "kelo/prueba-voz-local";

// The broker, MQTT under BASE and the OpenAI fake, whose speech endpoint is down.
class VozLocalE2E : public PruebaE2E {
 protected:
  VozLocalE2E() : PruebaE2E({.tema = BASE}) {}
};

TEST_F(VozLocalE2E, UnRecordatorioSeOyeSinServicioDeVoz) {
  ai_.set_hook(fakes::kSpeech, [](const fakes::Request&) -> std::optional<fakes::FakeReply> {
    fakes::FakeReply r;
    r.status = 503;
    r.body = R"({"error": {"message": "Service Unavailable", "type": "server_error"}})";
    return r;
  });
  CarpetaTemporal tmp("kelo-voz-local-e2e");
  AlsaVirtual alsa(tmp.ruta() / "alsa", std::string());

  OpcionesKelo op = opciones();
  op.entorno["ALSA_CONFIG_PATH"] = alsa.config().string();
  const std::string when = reminders::formatear_iso(reminders::momento_local(std::chrono::system_clock::now() + 15s));
  op.preparar = [when](const fs::path& base) {
    std::ofstream(base / "recordatorios_kelo.json") << R"([
    {
        "id": "0123456789abcdef0123456789abcdef",
        "text": "llamar al fontanero",
        "when": ")" + when + R"(",
        "created_at": "2024-03-04T20:00:00",
        "done": false
    }
])";
  };
  ProcesoKelo kelo(op);
  kelo.iniciar();
  auto aviso = respuesta([](const std::string& p) { return p == "Recordatorio: llamar al fontanero"; }, 90s);
  ASSERT_TRUE(aviso) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("⚠️ Servicio de voz no disponible, KELO habla con la voz local: ", 30))
      << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("🔊 Reproduciendo respuesta de KELO en la computadora...", 30)) << kelo.salida();
  // A second of speech or more reached the output device.
  ASSERT_TRUE(alsa.esperar_bytes(48000, 30)) << kelo.salida();
  EXPECT_GE(ai_.count("/audio/speech"), 1u);
  EXPECT_EQ(kelo.contar("Servicio de voz no disponible"), 1u) << kelo.salida();
  EXPECT_EQ(kelo.contar("❌ Error al generar audio"), 0u) << kelo.salida();
}

// A turn refused for its key: the apology is heard (the speech service refuses it too, so
// the local voice says it) and the status "error" stays in sight at least 3 s, as received
// on MQTT by a subscriber that stamps each message on arrival, before "inactivo".
TEST_F(VozLocalE2E, UnaClaveRechazadaSeOyeYElErrorSeVeTresSegundos) {
  const std::string frase = "La clave de OpenAI fue rechazada. Revísala en Configuración.";
  ai_.push_error(fakes::kChat, fakes::FakeError::invalid_api_key());
  ai_.set_hook(fakes::kSpeech, [](const fakes::Request&) -> std::optional<fakes::FakeReply> {
    fakes::FakeReply r;
    r.status = 401;
    r.body = R"({"error": {"message": "Incorrect API key provided: sk-test***", "type": "invalid_request_error",)"
             R"( "param": null, "code": "invalid_api_key"}})";
    return r;
  });
  CarpetaTemporal tmp("kelo-voz-local-e2e");
  AlsaVirtual alsa(tmp.ruta() / "alsa", std::string());
  OpcionesKelo op = opciones();
  op.entorno["ALSA_CONFIG_PATH"] = alsa.config().string();
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));

  // mosquitto_sub writes the arrival time (seconds since the epoch, with nanoseconds) of
  // every status message; it ends by itself after two minutes.
  const fs::path estados = tmp.ruta() / "estados.txt";
  std::string error;
  const int sub =
      util::lanzar_desacoplado({"sh", "-c",
                                "exec mosquitto_sub -h 127.0.0.1 -p " + std::to_string(broker_.port()) + " -t '" +
                                    tema("status") + "' -F '%U %p' -W 120 >'" + estados.string() + "'"},
                               &error);
  ASSERT_GT(sub, 0) << error;
  struct Fin {
    int pid;
    ~Fin() { ::kill(pid, SIGTERM); }
  } fin{sub};
  auto lineas = [&] { return util::dividir(test::leer(estados), "\n"); };
  auto esperar = [&](const std::string& estado) {
    auto limite = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < limite) {
      for (const auto& l : lineas())
        if (l.find(R"("state": ")" + estado + "\"") != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  ASSERT_TRUE(esperar("online"));  // the retained one: the subscription is in place

  mqtt().publish(tema("cmd"), "hola");
  ASSERT_TRUE(respuesta([&](const std::string& p) { return p == frase; }, 60s)) << kelo.salida();
  ASSERT_TRUE(esperar("inactivo")) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("⚠️ Servicio de voz no disponible, KELO habla con la voz local: ", 30))
      << kelo.salida();
  // A second of speech or more reached the output device.
  EXPECT_TRUE(alsa.esperar_bytes(48000, 30)) << kelo.salida();
  EXPECT_EQ(kelo.contar("❌ Error al generar audio"), 0u) << kelo.salida();

  std::vector<std::pair<double, std::string>> vistos;
  for (const auto& l : lineas()) {
    const size_t esp = l.find(' ');
    if (esp == std::string::npos) continue;
    const std::string estado = util::json::parse(l.substr(esp + 1))["state"].get<std::string>();
    if (estado != "online") vistos.emplace_back(std::stod(l.substr(0, esp)), estado);
  }
  std::vector<std::string> orden;
  for (const auto& v : vistos) orden.push_back(v.second);
  ASSERT_EQ(orden, (std::vector<std::string>{"pensando", "error", "hablando", "inactivo"})) << test::leer(estados);
  EXPECT_GE(vistos[3].first - vistos[1].first, 3.0) << test::leer(estados);
}

}  // namespace
}  // namespace kelo::test
