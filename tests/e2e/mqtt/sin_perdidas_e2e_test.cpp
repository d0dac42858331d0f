// Nothing the program publishes or is sent over MQTT is lost without a word: what it
// publishes before the broker is there goes out when it connects, and a flood of commands
// far beyond what it queues is answered or refused one by one, in bounded memory.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/prueba_e2e.h"

namespace kelo::test {
namespace {
using namespace std::chrono_literals;

// The broker comes up after the program (see levantar_broker).
class BrokerTardio : public PruebaE2E {
 protected:
  BrokerTardio() : PruebaE2E({.tema = "casa/kelo", .broker_tarde = true}) {}
  void SetUp() override {
    PruebaE2E::SetUp();
    // The update site answers at once with a newer version.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    srv_.Get("/kelo/version.json", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"version": "9.0.0", "url": "http://127.0.0.1:)" + std::to_string(port_) +
                        R"(/kelo-9.0.0", "notes": "Mejoras"})",
                    "application/json");
    });
    ASSERT_GT(port_, 0);
    hilo_ = std::thread([this] { srv_.listen_after_bind(); });
    for (int i = 0; i < 500 && !srv_.is_running(); ++i) std::this_thread::sleep_for(10ms);
  }
  void TearDown() override {
    srv_.stop();
    hilo_.join();
  }
  httplib::Server srv_;
  std::thread hilo_;
  int port_ = 0;
};

TEST_F(BrokerTardio, TheUpdateOfferAndTheStatusPublishedBeforeTheBrokerReachItInOrder) {
  OpcionesKelo op = opciones();
  op.update_url = "http://127.0.0.1:" + std::to_string(port_) + "/kelo/version.json";
  ProcesoKelo kelo(op);
  const auto inicio = std::chrono::steady_clock::now();
  ASSERT_TRUE(arrancar(kelo));
  // The offer is out (and, without anybody to ask, put aside) while no broker listens.
  ASSERT_TRUE(kelo.esperar_linea("Hay una nueva version de KELO (9.0.0).", 30)) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("Actualizacion cancelada por el usuario.", 30)) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("⚠️ No se pudo conectar a MQTT: ", 30)) << kelo.salida();
  EXPECT_FALSE(kelo.esperar_linea("📡 MQTT conectado", 0));
  // The broker two seconds after the start (part of the scenario, not a wait for a result).
  std::this_thread::sleep_until(inicio + 2s);
  ASSERT_TRUE(levantar_broker());
  ASSERT_TRUE(kelo.esperar_linea("📡 MQTT conectado a 127.0.0.1:" + std::to_string(broker_.port()), 90))
      << kelo.salida() << broker_.log();

  auto oferta = respuesta([](const std::string& p) { return p.starts_with("Hay una nueva version de KELO (9.0.0)."); });
  ASSERT_TRUE(oferta) << kelo.salida();
  EXPECT_NE(oferta->payload.find("Notas:\nMejoras"), std::string::npos) << oferta->payload;
  ASSERT_TRUE(respuesta([](const std::string& p) { return p == "Actualizacion cancelada por el usuario."; }));
  // On the broker, in the order they were published, after the online status.
  std::vector<std::string> vistos;
  for (const auto& m : mqtt().messages()) {
    if (m.topic == tema("status") && m.payload == R"({"state": "online"})") vistos.push_back("online");
    if (m.topic == tema("response")) vistos.push_back(m.payload.substr(0, m.payload.find('\n')));
  }
  EXPECT_EQ(vistos, (std::vector<std::string>{"online", "Hay una nueva version de KELO (9.0.0).",
                                              "Actualizacion cancelada por el usuario."}));
  EXPECT_EQ(kelo.contar("No se pudo conectar a MQTT"), 1u) << kelo.salida();
}

class Avalancha : public PruebaE2E {};

TEST_F(Avalancha, AThousandCommandsAtTheSizeCapAreEachAnsweredOrRefusedInBoundedMemory) {
  constexpr int kOrdenes = 1000;
  // The model is slow: the commands pile up far beyond what the program queues.
  ai_.set_hook(fakes::kChat, [](const fakes::Request& r) -> std::optional<fakes::FakeReply> {
    const auto& mensajes = (*r.json_body)["messages"];
    const std::string ultimo = mensajes.back().value("content", "");
    const size_t p = ultimo.find("orden ");
    if (mensajes.front().value("content", "").find("módulo de MEMORIA") != std::string::npos || p == std::string::npos)
      return std::nullopt;
    std::this_thread::sleep_for(30ms);
    util::json cuerpo = {
        {"id", "chatcmpl-avalancha"},
        {"object", "chat.completion"},
        {"created", 0},
        {"model", "gpt-4o-mini"},
        {"choices",
         util::json::array({{{"index", 0},
                             {"message", {{"role", "assistant"}, {"content", "Hecho: " + ultimo.substr(p, 10)}}},
                             {"finish_reason", "stop"}}})}};
    fakes::FakeReply respuesta;
    respuesta.body = cuerpo.dump();
    return respuesta;
  });
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));

  auto nombre = [](int i) {
    char b[16];
    std::snprintf(b, sizeof b, "orden %04d", i);
    return std::string(b);
  };
  mqtt().clear();
  for (int i = 0; i < kOrdenes; ++i) {
    std::string orden = nombre(i) + " ";
    orden.resize(64 * 1024, 'x');
    ASSERT_TRUE(mqtt().publish(tema("cmd"), orden, false, 1));
  }
  // Each command gets one reply: its answer, or the refusal that names it.
  auto cuenta = [&] {
    std::map<std::string, int> n;
    for (const auto& m : mqtt().messages()) {
      if (m.topic != tema("response")) continue;
      if (m.payload.starts_with("Hecho: orden ")) ++n[m.payload.substr(7)];
      if (auto p = m.payload.find("«orden "); m.payload.starts_with("Estoy ocupado") && p != std::string::npos)
        ++n[m.payload.substr(p + 2, 10)];
    }
    return n;
  };
  const bool todas =
      mqtt().wait_for_count([&](const fakes::MqttMessage& m) { return m.topic == tema("response"); }, kOrdenes, 300s);
  ASSERT_TRUE(todas) << cuenta().size() << " commands replied to\n" << kelo.salida();
  // One more afterwards: nothing of the flood comes late or twice.
  mqtt().publish(tema("cmd"), nombre(kOrdenes), false, 1);
  ASSERT_TRUE(respuesta([&](const std::string& p) { return p == "Hecho: " + nombre(kOrdenes); }, 60s));
  // Under a sanitizer the program's memory is mostly the sanitizer's own (shadow memory).
  const long pico = kelo.pico_memoria_kb().value_or(-1);

  auto n = cuenta();
  int rechazadas = 0;
  for (int i = 0; i <= kOrdenes; ++i) {
    EXPECT_EQ(n[nombre(i)], 1) << nombre(i);
  }
  for (const auto& m : mqtt().messages())
    if (m.topic == tema("response") && m.payload.starts_with("Estoy ocupado")) ++rechazadas;
  // The queue held at most 100: most of the flood was refused, each with a console line.
  EXPECT_GT(rechazadas, kOrdenes / 2);
  EXPECT_EQ(kelo.contar("⚠️ Orden MQTT rechazada: ya hay 100 órdenes esperando."),
            static_cast<size_t>(rechazadas));
  RecordProperty("pico_kib", std::to_string(pico));
  RecordProperty("rechazadas", std::to_string(rechazadas));
  ASSERT_GT(pico, 0);
  if (!con_sanitizadores()) {
    EXPECT_LT(pico, 150 * 1024) << "peak RSS " << pico << " KiB";
  }
}

}  // namespace
}  // namespace kelo::test
