// The real binary with the speech service refusing every request: a reminder that fires
// is still heard on the (virtual) output device, spoken by the local voice, and the
// console says once that the local voice is in use.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "integration/audio/alsa_virtual.h"
#include "kelo/reminders/fechas.h"
#include "support/prueba_e2e.h"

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

}  // namespace
}  // namespace kelo::test
