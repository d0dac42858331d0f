// Soak of the real binary: many MQTT turns in a row against the OpenAI fake and a real
// mosquitto broker on 127.0.0.1, one request at a time, each waited for on the response
// topic. Every request and answer is a few KiB, so histories that kept every turn would
// show at once. Prints the program's resident memory (VmRSS, the lowest of the 20 turns
// before each point) after the warm-up turns and after the last one, and their ratio; exits
// with 1 when the end is more than 10% above.
//
//   kelo_soak_mqtt [turns=10000] [warm-up turns=200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "fakes/fake_openai.h"
#include "fakes/mosquitto.h"
#include "support/carpeta_temporal.h"
#include "support/proceso_kelo.h"

namespace fs = std::filesystem;
using namespace kelo;

namespace {

const std::string kTema = "kelo/soak";

// The process whose executable is `exe` (the copy ProcesoKelo made in its BASE_DIR).
std::optional<std::string> pid_de(const fs::path& exe) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    fs::path destino = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && destino == exe) return n;
  }
  return std::nullopt;
}

// A "<campo>: N kB" value of /proc/<pid>/status in KiB (0 when it cannot be read):
// VmRSS, or RssAnon, the part that is the program's own heap and stacks rather than
// pages of its libraries.
long estado_kib(const std::string& pid, const std::string& campo = "VmRSS") {
  std::ifstream f("/proc/" + pid + "/status");
  std::string linea;
  while (std::getline(f, linea))
    if (linea.rfind(campo + ":", 0) == 0) return std::stol(linea.substr(campo.size() + 1));
  return 0;
}
long rss_kib(const std::string& pid) { return estado_kib(pid); }

// The end of a turn: the status back to idle, after the answer was spoken.
bool es_inactivo(const fakes::MqttMessage& m) { return m.payload.find("\"inactivo\"") != std::string::npos; }

std::string relleno(size_t n, size_t semilla) {
  static const char* const palabras[] = {"sobre", "la", "historia", "del", "pan", "de", "trigo", "en", "el", "valle"};
  std::string t;
  for (size_t i = semilla; t.size() < n; ++i) {
    t += palabras[i % 10];
    t += ' ';
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t turnos = argc > 1 ? std::stoul(argv[1]) : 10000;
  const size_t calentamiento = argc > 2 ? std::stoul(argv[2]) : 200;

  fakes::FakeOpenAI ai;
  ai.start();
  ai.set_default_chat("Te cuento " + relleno(3000, 3));
  fakes::Mosquitto broker;
  if (!broker.start()) {
    std::cerr << "mosquitto: " << broker.error() << "\n";
    return 2;
  }
  fakes::MqttTestClient mqtt(broker.host(), broker.port());
  if (!mqtt.connect() || !mqtt.subscribe(kTema + "/#")) {
    std::cerr << "MQTT client could not connect\n";
    return 2;
  }

  test::CarpetaTemporal salida("kelo-soak");
  test::OpcionesKelo op;
  util::json cfg = test::config_prueba(ai.api_key());
  test::activar_mqtt(cfg, broker.host(), broker.port(), kTema);
  op.config = cfg;
  op.openai_base_url = ai.base_url();
  op.salida_archivo = salida.ruta() / "kelo.log";
  test::ProcesoKelo kelo(op);
  kelo.iniciar();
  auto online = mqtt.wait_for(
      [](const fakes::MqttMessage& m) {
        return m.topic == kTema + "/status" && m.payload.find("\"online\"") != std::string::npos;
      },
      std::chrono::seconds(60));
  auto pid = pid_de(kelo.base_dir() / "kelo");
  if (!online || !pid) {
    std::cerr << "the program did not come online\n";
    return 2;
  }

  const long arranque = rss_kib(*pid);
  std::printf("RSS after start-up: %.1f MiB\n", arranque / 1024.0);
  long inicio = 0;
  constexpr size_t kVentana = 20;
  std::deque<long> ultimas;
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 1; i <= turnos; ++i) {
    mqtt.clear();
    mqtt.publish(kTema + "/cmd", "Cuéntame la pregunta " + std::to_string(i) + " " + relleno(3000, i));
    if (!mqtt.wait_for_topic(kTema + "/response", std::chrono::seconds(60)) ||
        !mqtt.wait_for([](const fakes::MqttMessage& m) { return m.topic == kTema + "/status" && es_inactivo(m); },
                       std::chrono::seconds(60))) {
      std::cerr << "no reply to turn " << i << "; see " << op.salida_archivo->string() << "\n";
      return 2;
    }
    // Between turns the audio device's libraries may still be loaded or already gone, which
    // alone moves the figure by megabytes: the lowest of the last turns' figures is the one
    // compared.
    ultimas.push_back(rss_kib(*pid));
    if (ultimas.size() > kVentana) ultimas.pop_front();
    if (i == calentamiento) inicio = *std::min_element(ultimas.begin(), ultimas.end());
    if (i % 500 == 0) {
      ai.clear_requests();  // the fake's own record, not the program's memory
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("turn %zu: RSS %.1f MiB, of it anonymous %.1f MiB (%.1f s)\n", i, rss_kib(*pid) / 1024.0,
                  estado_kib(*pid, "RssAnon") / 1024.0, s);
      std::fflush(stdout);
    }
  }
  if (inicio == 0) inicio = *std::min_element(ultimas.begin(), ultimas.end());
  const long fin = *std::min_element(ultimas.begin(), ultimas.end());
  const double ratio = static_cast<double>(fin) / static_cast<double>(inicio);
  std::printf("RSS at start (after %zu warm-up turns): %.1f MiB\n", std::min(calentamiento, turnos), inicio / 1024.0);
  std::printf("RSS at end (after %zu turns): %.1f MiB\n", turnos, fin / 1024.0);
  std::printf("ratio end/start: %.3f (limit 1.10)\n", ratio);
  kelo.terminar();
  return ratio <= 1.10 ? 0 : 1;
}
