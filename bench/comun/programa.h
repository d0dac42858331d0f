#pragma once
// What the benchmarks that run the real binary share: the broker with a client listening,
// the program's options pointing at the fakes, and the reference they are measured beside
// (one chat call made directly against the same OpenAI fake).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "fakes/fake_openai.h"
#include "fakes/fake_telegram.h"
#include "fakes/mosquitto.h"
#include "openai/cliente.h"
#include "support/proceso_kelo.h"

namespace kelo::bench {

// Starts `broker` and a client subscribed to `filtro`; the error, or empty.
inline std::string iniciar_mqtt(fakes::Mosquitto& broker, std::unique_ptr<fakes::MqttTestClient>& mqtt,
                                const std::string& filtro) {
  if (!broker.start()) return "mosquitto: " + broker.error();
  mqtt = std::make_unique<fakes::MqttTestClient>(broker.host(), broker.port());
  if (!mqtt->connect() || !mqtt->subscribe(filtro)) return "the MQTT client could not connect";
  return "";
}

// The program against the fakes: the OpenAI fake's key and address, MQTT on `broker` under
// `tema`; with `tg`, its bot token, chat 42 as the owner's and the connectivity probe at
// the Telegram fake.
inline test::OpcionesKelo opciones_kelo(const fakes::FakeOpenAI& ai, const fakes::Mosquitto& broker,
                                        const std::string& tema, const fakes::FakeTelegram* tg = nullptr) {
  test::OpcionesKelo op;
  util::json cfg = test::config_prueba(ai.api_key());
  test::activar_mqtt(cfg, broker.host(), broker.port(), tema);
  op.openai_base_url = ai.base_url();
  if (tg) {
    cfg["TELEGRAM_TOKEN"] = tg->token();
    cfg["TELEGRAM_CHAT_ID"] = "42";
    cfg["TELEGRAM_ALLOWED_CHAT_IDS"] = "42";
    op.telegram_api_url = tg->base_url();
    op.probe_addr = "127.0.0.1:" + std::to_string(tg->port());
  }
  op.config = cfg;
  return op;
}

// Each iteration: one chat completion against `ai`, timed by hand.
inline void medir_llamada_chat(benchmark::State& state, const fakes::FakeOpenAI& ai) {
  const openai::ClienteOpenAI cliente(ai.api_key(), ai.base_url());
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string r = cliente.chat_completion("gpt-4o-mini", {{"user", "hola"}});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace kelo::bench
