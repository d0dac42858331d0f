// How long the user waits for an answer: the real binary against a real mosquitto broker,
// the Telegram fake and the OpenAI fake, every chat call of which takes 400 ms, beside one
// such chat call made directly (the reference). The answer takes one call; the memory
// update that follows it is a second one, which the reply must not wait for.
//
//   BM_MqttHastaHablando      command on <tema>/cmd -> {"state": "hablando"} on <tema>/status
//   BM_TelegramHastaEnvio     update in the fake -> the bot's sendMessage
//   BM_LlamadaChat            one chat completion against the same fake
//
// Each turn is timed up to its reply; the turn's end and its memory update are waited for
// outside the timing, so every turn starts from rest.
//
// How soon a command is taken up, against fakes that answer at once (one program without a
// board, one with the simulated board on a pseudo-terminal):
//
//   BM_MqttHastaPensando          command on <tema>/cmd -> {"state": "pensando"} on <tema>/status
//   BM_MqttHastaPensandoConPlaca  the same with the board plugged in and waited on
//   BM_IdaYVueltaMqtt             one message published and received back through the same broker
//   BM_IdaYVueltaMqttConPlaca     the same, beside the program that has the board
//
// Each of these iterations times kMuestras commands (or messages), each from rest, and
// counts their median: the figure is the p50. From rest means after the previous turn's
// closing pause (0.2 s after "--- Fin de turno de KELO ---"), which is let pass untimed.
//
// The tail of the same pick-up, against what the broker itself costs for a command that
// goes in and a status that comes out:
//
//   BM_PensandoP95       command on <tema>/cmd -> "pensando", kMuestrasCola commands: the p95
//                        (the median beside it, as the counter "mediana")
//   BM_EcoDosSaltosP95   a message to a second client, which publishes it back on another
//                        topic (two hops through the broker, as a command and its status):
//                        the p95 (and "mediana")
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comun/programa.h"
#include "fakes/fake_openai.h"
#include "fakes/fake_telegram.h"
#include "fakes/mosquitto.h"
#include "support/placa_simulada.h"
#include "support/proceso_kelo.h"

using namespace kelo;
using Reloj = std::chrono::steady_clock;

namespace {

const std::string kTema = "kelo/bench";
constexpr auto kLlamada = std::chrono::milliseconds(400);
constexpr auto kEspera = std::chrono::seconds(60);

// The fakes and the program, started once for the whole run.
struct Entorno {
  fakes::FakeOpenAI ai;
  fakes::FakeTelegram tg;
  fakes::Mosquitto broker;
  std::unique_ptr<fakes::MqttTestClient> mqtt;
  std::unique_ptr<test::ProcesoKelo> kelo;
  std::string error;

  Entorno() {
    ai.start();
    ai.set_delay(fakes::kChat, kLlamada);
    ai.set_default_chat("La respuesta a tu pregunta es corta.");
    tg.start();
    error = bench::iniciar_mqtt(broker, mqtt, kTema + "/#");
    if (!error.empty()) return;
    test::OpcionesKelo op = bench::opciones_kelo(ai, broker, kTema, &tg);
    kelo = std::make_unique<test::ProcesoKelo>(op);
    kelo->iniciar();
    if (!mqtt->wait_for([](const fakes::MqttMessage& m) { return es_estado(m, "online"); }, kEspera) ||
        !kelo->esperar_linea("📲 Hilo de Telegram iniciado.", 60)) {
      error = "the program did not come online:\n" + kelo->salida();
    }
  }

  static bool es_estado(const fakes::MqttMessage& m, const std::string& estado) {
    return m.topic == kTema + "/status" && m.payload.find("\"" + estado + "\"") != std::string::npos;
  }

  // The chat calls so far (recorded as they are answered) reach `n`: the memory update of
  // the last turn is over.
  bool esperar_llamadas(size_t n) { return ai.wait_for_requests("/chat/completions", n, kEspera); }
};

Entorno& entorno() {
  static Entorno e;
  return e;
}

void BM_MqttHastaHablando(benchmark::State& state) {
  Entorno& e = entorno();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  int i = 0;
  for (auto _ : state) {
    const size_t antes = e.ai.requests("/chat/completions").size();
    e.mqtt->clear();
    const auto t0 = Reloj::now();
    e.mqtt->publish(kTema + "/cmd", "¿cuál es la respuesta número " + std::to_string(++i) + "?");
    bool hablando =
        e.mqtt->wait_for([](const fakes::MqttMessage& m) { return Entorno::es_estado(m, "hablando"); }, kEspera)
            .has_value();
    state.SetIterationTime(std::chrono::duration<double>(Reloj::now() - t0).count());
    if (!hablando ||
        !e.mqtt->wait_for([](const fakes::MqttMessage& m) { return Entorno::es_estado(m, "inactivo"); }, kEspera) ||
        !e.esperar_llamadas(antes + 2))
      return state.SkipWithError(("the turn did not end:\n" + e.kelo->salida()).c_str());
  }
}

void BM_TelegramHastaEnvio(benchmark::State& state) {
  Entorno& e = entorno();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  int i = 0;
  for (auto _ : state) {
    const size_t antes = e.ai.requests("/chat/completions").size();
    const size_t enviados = e.tg.sent("sendMessage").size();
    const size_t audios = e.tg.sent("sendAudio").size();
    const auto t0 = Reloj::now();
    e.tg.push_text(42, "¿cuál es la respuesta número " + std::to_string(++i) + "?");
    bool enviado = e.tg.wait_for_sent("sendMessage", enviados + 1, kEspera);
    state.SetIterationTime(std::chrono::duration<double>(Reloj::now() - t0).count());
    if (!enviado || !e.tg.wait_for_sent("sendAudio", audios + 1, kEspera) || !e.esperar_llamadas(antes + 2))
      return state.SkipWithError(("the message was not answered:\n" + e.kelo->salida()).c_str());
  }
}

void BM_LlamadaChat(benchmark::State& state) {
  Entorno& e = entorno();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  bench::medir_llamada_chat(state, e.ai);
}

constexpr int kMuestras = 11;
const std::string kFinDeTurno = "--- Fin de turno de KELO ---";
// The turn's closing pause is 0.2 s.
constexpr auto kPausaFinDeTurno = std::chrono::milliseconds(300);

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The fakes answer at once; with `con_placa` the program listens to the simulated board.
struct EntornoRapido {
  fakes::FakeOpenAI ai;
  fakes::Mosquitto broker;
  std::unique_ptr<test::PlacaSimulada> placa;
  std::unique_ptr<fakes::MqttTestClient> mqtt;
  std::unique_ptr<test::ProcesoKelo> kelo;
  std::string error;

  explicit EntornoRapido(bool con_placa) {
    ai.start();
    ai.set_default_chat("Vale.");
    error = bench::iniciar_mqtt(broker, mqtt, kTema + "/#");
    if (!error.empty()) return;
    test::OpcionesKelo op = bench::opciones_kelo(ai, broker, kTema);
    if (con_placa) {
      placa = std::make_unique<test::PlacaSimulada>();
      op.entorno["KELO_SERIAL_EXTRA_PORTS"] = placa->entrada_puertos_extra();
    }
    kelo = std::make_unique<test::ProcesoKelo>(op);
    kelo->iniciar();
    if (!mqtt->wait_for([](const fakes::MqttMessage& m) { return Entorno::es_estado(m, "online"); }, kEspera) ||
        (con_placa && !kelo->esperar_linea("🔘 Esperando señal desde Arduino/ESP32:", 60)))
      error = "the program did not come online:\n" + kelo->salida();
  }

  // One command, timed up to "pensando"; then its end and its memory update, untimed.
  std::optional<double> hasta_pensando(int i) {
    const size_t antes = ai.requests("/chat/completions").size();
    const size_t fines = kelo->contar(kFinDeTurno);
    mqtt->clear();
    const auto t0 = Reloj::now();
    mqtt->publish(kTema + "/cmd", "¿qué me cuentas, número " + std::to_string(i) + "?");
    bool pensando =
        mqtt->wait_for([](const fakes::MqttMessage& m) { return Entorno::es_estado(m, "pensando"); }, kEspera)
            .has_value();
    const double s = std::chrono::duration<double>(Reloj::now() - t0).count();
    if (!pensando ||
        !mqtt->wait_for([](const fakes::MqttMessage& m) { return Entorno::es_estado(m, "inactivo"); }, kEspera) ||
        !ai.wait_for_requests("/chat/completions", antes + 2, kEspera) ||
        !kelo->esperar(
            [&, n = size_t{0}](const std::string& l) mutable {
              return l.find(kFinDeTurno) != std::string::npos && ++n > fines;
            },
            60))
      return std::nullopt;
    std::this_thread::sleep_for(kPausaFinDeTurno);
    return s;
  }
};

EntornoRapido& entorno_rapido(bool con_placa) {
  if (con_placa) {
    static EntornoRapido con(true);
    return con;
  }
  static EntornoRapido sin(false);
  return sin;
}

void mqtt_hasta_pensando(benchmark::State& state, bool con_placa) {
  EntornoRapido& e = entorno_rapido(con_placa);
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  int i = 0;
  for (auto _ : state) {
    std::vector<double> t;
    for (int k = 0; k < kMuestras; ++k) {
      auto s = e.hasta_pensando(++i);
      if (!s) return state.SkipWithError(("the turn did not end:\n" + e.kelo->salida()).c_str());
      t.push_back(*s);
    }
    state.SetIterationTime(mediana(t));
  }
}

void BM_MqttHastaPensando(benchmark::State& state) { mqtt_hasta_pensando(state, false); }
void BM_MqttHastaPensandoConPlaca(benchmark::State& state) { mqtt_hasta_pensando(state, true); }

// The broker's round trip, measured beside the program of the figure it is the reference
// of (a second program starting up beside the measured one would only slow it).
void ida_y_vuelta_mqtt(benchmark::State& state, bool con_placa) {
  EntornoRapido& e = entorno_rapido(con_placa);
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  const std::string tema = kTema + "/eco";
  int i = 0;
  for (auto _ : state) {
    std::vector<double> t;
    for (int k = 0; k < kMuestras; ++k) {
      const std::string carga = "eco " + std::to_string(++i);
      e.mqtt->clear();
      const auto t0 = Reloj::now();
      e.mqtt->publish(tema, carga);
      bool llego =
          e.mqtt->wait_for([&](const fakes::MqttMessage& m) { return m.topic == tema && m.payload == carga; }, kEspera)
              .has_value();
      if (!llego) return state.SkipWithError("the broker did not send the message back");
      t.push_back(std::chrono::duration<double>(Reloj::now() - t0).count());
    }
    state.SetIterationTime(mediana(t));
  }
}

void BM_IdaYVueltaMqtt(benchmark::State& state) { ida_y_vuelta_mqtt(state, false); }

constexpr int kMuestrasCola = 40;

// The 95th percentile of `v` (nearest rank).
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t rango = (v.size() * 95 + 99) / 100;  // ceil(0.95 n)
  return v[std::max<size_t>(rango, 1) - 1];
}

// A client of its own subscribed to `filtro` only: it gets neither what it publishes
// itself nor anything else the broker would write to it just before the awaited message.
std::unique_ptr<fakes::MqttTestClient> cliente_solo(const fakes::Mosquitto& broker, const std::string& filtro) {
  auto c = std::make_unique<fakes::MqttTestClient>(broker.host(), broker.port());
  if (!c->connect() || !c->subscribe(filtro)) return nullptr;
  return c;
}

void BM_PensandoP95(benchmark::State& state) {
  EntornoRapido& e = entorno_rapido(false);
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  static auto estado = cliente_solo(e.broker, kTema + "/status");
  if (!estado) return state.SkipWithError("the status client could not connect");
  int i = 1000;
  std::vector<double> medianas;
  for (auto _ : state) {
    std::vector<double> t;
    for (int k = 0; k < kMuestrasCola; ++k) {
      estado->clear();
      const size_t antes = e.ai.requests("/chat/completions").size();
      const size_t fines = e.kelo->contar(kFinDeTurno);
      const auto t0 = Reloj::now();
      // QoS 0, as the echo's messages (a QoS 1 command adds the broker's acknowledgement,
      // which the broker's own Nagle delay may then hold up to 40 ms behind).
      e.mqtt->publish(kTema + "/cmd", "¿qué me cuentas, número " + std::to_string(++i) + "?");
      bool pensando =
          estado->wait_for([](const fakes::MqttMessage& m) { return Entorno::es_estado(m, "pensando"); }, kEspera)
              .has_value();
      t.push_back(std::chrono::duration<double>(Reloj::now() - t0).count());
      // The turn's end, its memory update and the closing pause, untimed.
      if (!pensando ||
          !estado->wait_for([](const fakes::MqttMessage& m) { return Entorno::es_estado(m, "inactivo"); }, kEspera) ||
          !e.ai.wait_for_requests("/chat/completions", antes + 2, kEspera) ||
          !e.kelo->esperar(
              [&, n = size_t{0}](const std::string& l) mutable {
                return l.find(kFinDeTurno) != std::string::npos && ++n > fines;
              },
              60))
        return state.SkipWithError(("the turn did not end:\n" + e.kelo->salida()).c_str());
      std::this_thread::sleep_for(kPausaFinDeTurno);
    }
    medianas.push_back(mediana(t));
    state.SetIterationTime(p95(t));
  }
  state.counters["mediana"] = mediana(medianas);
}

// A client that sends every message on <kTema>/eco/ida back on <kTema>/eco/vuelta, as
// soon as it arrives.
struct Eco {
  std::unique_ptr<fakes::MqttTestClient> cliente;
  std::thread hilo;
  std::atomic<bool> fin{false};
  explicit Eco(const fakes::Mosquitto& broker) : cliente(cliente_solo(broker, kTema + "/eco/ida")) {
    if (!cliente) return;
    hilo = std::thread([this] {
      size_t vistos = 0;
      while (!fin) {
        if (!cliente->wait_for_count([](const fakes::MqttMessage&) { return true; }, vistos + 1,
                                     std::chrono::milliseconds(200)))
          continue;
        auto m = cliente->messages();
        for (; vistos < m.size(); ++vistos) cliente->publish(kTema + "/eco/vuelta", m[vistos].payload);
      }
    });
  }
  ~Eco() {
    fin = true;
    if (hilo.joinable()) hilo.join();
  }
};

void BM_EcoDosSaltosP95(benchmark::State& state) {
  EntornoRapido& e = entorno_rapido(false);
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  static Eco eco(e.broker);
  static auto vuelta = cliente_solo(e.broker, kTema + "/eco/vuelta");
  if (!eco.cliente || !vuelta) return state.SkipWithError("the echo clients could not connect");
  int i = 0;
  std::vector<double> medianas;
  for (auto _ : state) {
    std::vector<double> t;
    for (int k = 0; k < kMuestrasCola; ++k) {
      const std::string carga = "eco " + std::to_string(++i);
      vuelta->clear();
      const auto t0 = Reloj::now();
      e.mqtt->publish(kTema + "/eco/ida", carga);
      if (!vuelta->wait_for([&](const fakes::MqttMessage& m) { return m.payload == carga; }, kEspera))
        return state.SkipWithError("the echo did not come back");
      t.push_back(std::chrono::duration<double>(Reloj::now() - t0).count());
      // From rest, as the commands.
      std::this_thread::sleep_for(kPausaFinDeTurno);
    }
    medianas.push_back(mediana(t));
    state.SetIterationTime(p95(t));
  }
  state.counters["mediana"] = mediana(medianas);
}

void BM_IdaYVueltaMqttConPlaca(benchmark::State& state) { ida_y_vuelta_mqtt(state, true); }

BENCHMARK(BM_MqttHastaHablando)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TelegramHastaEnvio)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LlamadaChat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MqttHastaPensando)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MqttHastaPensandoConPlaca)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdaYVueltaMqtt)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdaYVueltaMqttConPlaca)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PensandoP95)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EcoDosSaltosP95)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
