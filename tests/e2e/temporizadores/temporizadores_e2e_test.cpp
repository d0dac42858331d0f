// Timers and alarms through the real binary: a short timer rings (the chime and its
// sentence on the virtual sound output, the sentence spoken and published on
// <base>/response) and a press of the board's button stops it; an alarm set before a
// restart rings after it, and one that came due while the program was off rings at start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "integration/audio_y_volumen/alsa_virtual.h"
#include "kelo/reminders/fechas.h"
#include "support/archivos.h"
#include "support/placa_simulada.h"
#include "support/prueba_e2e.h"
#include "util/json_archivo.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::json;

const std::string BASE = "kelo/prueba-temporizadores";

// The state file reads as an empty list (it is written atomically).
bool vacio(const fs::path& ruta) {
  auto r = util::cargar_json(ruta);
  return r && *r.valor == json::array();
}

class TemporizadoresE2E : public PruebaE2E {
 protected:
  TemporizadoresE2E() : PruebaE2E({.tema = BASE}) {}
};

TEST_F(TemporizadoresE2E, UnTemporizadorSuenaYElBotonLoApaga) {
  CarpetaTemporal sonido("kelo-temporizador-audio");
  AlsaVirtual alsa(sonido.ruta() / "alsa", std::string(), true);
  PlacaSimulada placa;
  OpcionesKelo op = opciones();
  op.entorno["KELO_SERIAL_EXTRA_PORTS"] = placa.entrada_puertos_extra();
  op.entorno["ALSA_CONFIG_PATH"] = alsa.config().string();
  const fs::path timbre = fs::path(KELO_BINARY_DIR) / "timbre.mp3";
  ASSERT_TRUE(fs::exists(timbre)) << "the build makes timbre.mp3 with sox";
  op.preparar = [timbre](const fs::path& base) { fs::copy_file(timbre, base / "timbre.mp3"); };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("✔️ Conectado a Arduino/ESP32.", 20)) << kelo.salida();

  EXPECT_EQ(pedir(kelo, "pon un temporizador de 5 segundos para la pasta"),
            "Listo. Temporizador de 5 segundos para la pasta.");
  const fs::path archivo = kelo.base_dir() / "temporizadores_kelo.json";
  json j = json::parse(leer(archivo));
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["name"], "la pasta");
  EXPECT_EQ(j[0]["seconds"], 5);
  // The reply has been spoken when the status is back to idle.
  ASSERT_TRUE(esperar_fin_de_turno(30s)) << kelo.salida();
  const size_t antes = alsa.bytes_reproducidos();

  // The chime is played to its end before the sentence is shown: more than a second of
  // sound reached the output by the time it is published.
  auto aviso = respuesta([](const std::string& p) { return p == "Se acabó el temporizador de la pasta"; }, 60s);
  ASSERT_TRUE(aviso) << kelo.salida();
  EXPECT_GE(alsa.bytes_reproducidos() - antes, 48000u) << kelo.salida();
  // Then it is spoken.
  ASSERT_TRUE(kelo.esperar(
      [&](const std::string&) {
        for (const auto& r : ai_.requests("/audio/speech"))
          if (json::parse(r.body)["input"] == "Se acabó el temporizador de la pasta") return true;
        return false;
      },
      30))
      << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("🔊 Reproduciendo respuesta de KELO en la computadora...", 30)) << kelo.salida();
  EXPECT_TRUE(json::parse(leer(archivo))[0]["ringing"].get<bool>());

  // A press of the button stops it: gone from the file, and no turn starts.
  placa.limpiar_recibidas();
  placa.pulsar("BTN_N");
  ASSERT_TRUE(kelo.esperar_linea("🛑 el temporizador de la pasta: apagado.", 30)) << kelo.salida();
  EXPECT_TRUE(esperar_en_disco([&] { return vacio(archivo); })) << leer(archivo);
  EXPECT_EQ(kelo.contar("🔵 Modo: consulta NORMAL"), 0u) << kelo.salida();
  for (const auto& l : placa.recibidas()) EXPECT_NE(l, "LISTEN_ON");
}

TEST_F(TemporizadoresE2E, UnaAlarmaSuenaDespuesDeReiniciar) {
  // Two minutes ahead, on the minute: at least a minute away when it is set.
  const auto cuando =
      std::chrono::floor<std::chrono::minutes>(reminders::momento_local(std::chrono::system_clock::now()) + 2min);
  const auto p = reminders::partes(cuando);
  const std::string hora = std::to_string(p.hour) + ":" + (p.minute < 10 ? "0" : "") + std::to_string(p.minute);

  std::string guardado;
  {
    ProcesoKelo kelo(opciones());
    ASSERT_TRUE(arrancar(kelo));
    const std::string r = pedir(kelo, "pon una alarma a las " + hora);
    EXPECT_TRUE(r == "Listo. Alarma para hoy a las " + hora + "." ||
                r == "Listo. Alarma para mañana a las " + hora + ".")
        << r;
    EXPECT_EQ(pedir(kelo, "¿qué alarmas tengo?").find("Tienes una alarma "), 0u);
    guardado = leer(kelo.base_dir() / "temporizadores_kelo.json");
    kelo.terminar();
  }
  json j = json::parse(guardado);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["kind"], "alarm");
  EXPECT_EQ(j[0]["when"], reminders::formatear_iso(cuando));
  // And one that came due while the program was off.
  json perdida = j[0];
  perdida["id"] = "0123456789abcdef0123456789abcdef";
  perdida["when"] = "2024-03-05T06:30:00";
  j.push_back(perdida);

  mqtt().clear();
  OpcionesKelo op = opciones();
  op.preparar = [texto = util::dump_python(j, 4)](const fs::path& base) {
    std::ofstream(base / "temporizadores_kelo.json") << texto;
  };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  EXPECT_TRUE(
      respuesta([](const std::string& s) { return s == "Tu alarma de las 6:30 sonó mientras estaba apagado."; }, 120s))
      << kelo.salida();
  // On time, or (on a machine slow to restart) at start as one that came due meanwhile.
  auto aviso = respuesta(
      [&](const std::string& s) {
        return s == "Son las " + hora + ": tu alarma." ||
               s == "Tu alarma de las " + hora + " sonó mientras estaba apagado.";
      },
      200s);
  ASSERT_TRUE(aviso) << kelo.salida();
  // "vale" stops it.
  if (aviso->payload.rfind("Son las ", 0) == 0) {
    EXPECT_EQ(pedir(kelo, "vale"), "Listo, apagué la alarma de las " + hora + ".");
  }
  EXPECT_TRUE(esperar_en_disco([&] { return vacio(kelo.base_dir() / "temporizadores_kelo.json"); }));
}

}  // namespace
}  // namespace kelo::test
