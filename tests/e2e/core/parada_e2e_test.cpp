// The orderly stop of the real binary: SIGTERM and SIGINT while idle, during a model turn
// and during an index build end the process with status 0, leave the retained offline
// status on the broker and no half-written state file; a memory update under way is
// finished first; after kill -9 the broker's last will tells the same.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "support/archivos.h"
#include "support/memoria_retenida.h"
#include "support/prueba_e2e.h"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::json;

const std::string BASE = "kelo/parada";
const std::string ONLINE = R"({"state": "online"})";
const std::string OFFLINE = R"({"state": "offline"})";

// Holds every request of one endpoint of the fake until released, and tells when the
// first one has come. Shared with the fake's handler, which may still be returning when
// the test ends.
class Retencion {
 public:
  static std::shared_ptr<Retencion> en(fakes::FakeOpenAI& ai, const std::string& endpoint) {
    auto r = std::make_shared<Retencion>();
    ai.set_hook(endpoint, [r](const fakes::Request&) -> std::optional<fakes::FakeReply> {
      std::unique_lock<std::mutex> lk(r->m_);
      r->llegadas_++;
      r->cv_.notify_all();
      r->cv_.wait_for(lk, 60s, [&] { return r->liberada_; });
      return std::nullopt;
    });
    return r;
  }
  bool esperar_llegada(std::chrono::seconds t) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, t, [&] { return llegadas_ > 0; });
  }
  void liberar() {
    std::lock_guard<std::mutex> lk(m_);
    liberada_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int llegadas_ = 0;
  bool liberada_ = false;
};

enum class Momento { reposo, turno, indice };

struct Caso {
  Momento momento;
  int senal;
};

std::string nombre_caso(const ::testing::TestParamInfo<Caso>& i) {
  const char* m = i.param.momento == Momento::reposo  ? "Reposo"
                  : i.param.momento == Momento::turno ? "Turno"
                                                      : "Indice";
  return std::string(m) + (i.param.senal == SIGTERM ? "_SIGTERM" : "_SIGINT");
}

class ParadaE2E : public PruebaE2E {
 protected:
  ParadaE2E() : PruebaE2E({.tema = BASE}) {}
  void TearDown() override {
    if (retencion_) retencion_->liberar();
  }
  bool esperar_online() {
    return mqtt_
        ->wait_for([](const fakes::MqttMessage& m) { return m.topic == BASE + "/status" && m.payload == ONLINE; }, 60s)
        .has_value();
  }
  // What a dashboard that connects now is told about the program.
  std::optional<fakes::MqttMessage> estado_retenido() {
    fakes::MqttTestClient tarde(broker_.host(), broker_.port());
    if (!tarde.connect() || !tarde.subscribe(BASE + "/status")) return std::nullopt;
    return tarde.wait_for_topic(BASE + "/status", 10s);
  }

  std::shared_ptr<Retencion> retencion_;
};

class ParadaOrdenada : public ParadaE2E, public ::testing::WithParamInterface<Caso> {};

TEST_P(ParadaOrdenada, TerminaConEstadoCeroYDejaOfflineRetenido) {
  const Caso c = GetParam();
  OpcionesKelo op = opciones();
  if (c.momento == Momento::indice) {
    op.preparar = [](const fs::path& base) {
      fs::create_directories(base / "documentos");
      std::ofstream(base / "documentos" / "garantia.txt") << "La garantía de la lavadora vence en marzo de 2027.\n";
    };
    retencion_ = Retencion::en(ai_, fakes::kEmbeddings);
  }
  if (c.momento == Momento::turno) retencion_ = Retencion::en(ai_, fakes::kChat);

  ProcesoKelo kelo(op);
  kelo.iniciar();
  ASSERT_TRUE(esperar_online()) << kelo.salida();
  if (c.momento == Momento::indice) {
    // The first build (beside the assistant) is under way: its embeddings request waits in
    // the fake.
    ASSERT_TRUE(retencion_->esperar_llegada(60s)) << kelo.salida();
    EXPECT_EQ(kelo.contar("💾 Índice FAISS creado/reconstruido y guardado."), 0u) << kelo.salida();
  } else {
    ASSERT_TRUE(kelo.esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...", 60)) << kelo.salida();
  }
  if (c.momento == Momento::turno) {
    ASSERT_TRUE(mqtt_->publish(BASE + "/cmd", "¿cuál es la capital de Perú?"));
    // The chat request of the turn waits in the fake.
    ASSERT_TRUE(retencion_->esperar_llegada(30s)) << kelo.salida();
  }

  kelo.senal(c.senal);
  auto codigo = kelo.esperar_salida(30);
  ASSERT_TRUE(codigo) << "the program did not end\n" << kelo.salida();
  EXPECT_EQ(*codigo, 0) << kelo.salida();
  EXPECT_EQ(kelo.contar("🛑 Cerrando KELO..."), 1u) << kelo.salida();
  EXPECT_EQ(kelo.contar("no terminó a tiempo"), 0u) << kelo.salida();

  auto retenido = estado_retenido();
  ASSERT_TRUE(retenido) << broker_.log();
  EXPECT_EQ(retenido->payload, OFFLINE);
  EXPECT_TRUE(retenido->retain);

  // Every state file is whole and no temporary file is left beside it.
  for (const auto& e : fs::recursive_directory_iterator(kelo.base_dir())) {
    const fs::path rel = fs::relative(e.path(), kelo.base_dir());
    const std::string primero = rel.begin()->string();
    if (primero == "_tmp" || primero == "_home" || primero == "_fakebin" || !e.is_regular_file()) continue;
    const std::string nombre = e.path().filename().string();
    EXPECT_EQ(nombre.find(".tmp"), std::string::npos) << rel;
    EXPECT_EQ(nombre.find(".part"), std::string::npos) << rel;
    if (e.path().extension() == ".json") {
      EXPECT_TRUE(json::accept(leer(e.path()))) << rel;
    }
  }
  EXPECT_EQ(json::parse(leer(kelo.base_dir() / "config.json"))["MQTT_BASE_TOPIC"], BASE);
}

INSTANTIATE_TEST_SUITE_P(TresMomentos, ParadaOrdenada,
                         ::testing::Values(Caso{Momento::reposo, SIGTERM}, Caso{Momento::reposo, SIGINT},
                                           Caso{Momento::turno, SIGTERM}, Caso{Momento::turno, SIGINT},
                                           Caso{Momento::indice, SIGTERM}, Caso{Momento::indice, SIGINT}),
                         nombre_caso);

// The reply was heard and its memory update is still waiting for the model when the
// program is told to close: the stop lets the update finish and save.
TEST_F(ParadaE2E, LaActualizacionDeMemoriaEnCursoTerminaAntesDeCerrar) {
  ai_.push_chat("La capital de Perú es Lima.");
  ai_.push_chat(R"({"personal": {"pais_favorito": "Perú"}})");
  MemoriaRetenida memoria(ai_);
  ProcesoKelo kelo(opciones());
  kelo.iniciar();
  ASSERT_TRUE(esperar_online()) << kelo.salida();
  ASSERT_TRUE(mqtt_->publish(BASE + "/cmd", "¿cuál es la capital de Perú?"));
  ASSERT_TRUE(memoria.esperar_llegadas(1)) << kelo.salida();

  kelo.senal(SIGTERM);
  ASSERT_TRUE(kelo.esperar_linea("🛑 Cerrando KELO...", 30)) << kelo.salida();
  memoria.soltar();
  auto codigo = kelo.esperar_salida(30);
  ASSERT_TRUE(codigo) << "the program did not end\n" << kelo.salida();
  EXPECT_EQ(*codigo, 0) << kelo.salida();
  EXPECT_EQ(kelo.contar("💾 Memoria persistente actualizada."), 1u) << kelo.salida();
  EXPECT_EQ(kelo.contar("no terminó a tiempo"), 0u) << kelo.salida();
  EXPECT_EQ(json::parse(leer(kelo.base_dir() / "memoria_kelo.json"))["personal"]["pais_favorito"], "Perú");
}

TEST_F(ParadaE2E, TrasKill9ElBrokerPublicaLaUltimaVoluntad) {
  ProcesoKelo kelo(opciones());
  kelo.iniciar();
  ASSERT_TRUE(esperar_online()) << kelo.salida();
  ASSERT_TRUE(kelo.esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...", 60)) << kelo.salida();
  {
    auto antes = estado_retenido();
    ASSERT_TRUE(antes);
    EXPECT_EQ(antes->payload, ONLINE);
  }

  kelo.senal(SIGKILL);
  ASSERT_TRUE(kelo.esperar_salida(10));
  // The broker sees the connection drop without a goodbye and publishes the last will.
  auto voluntad = mqtt_->wait_for(
      [](const fakes::MqttMessage& m) { return m.topic == BASE + "/status" && m.payload == OFFLINE; }, 30s);
  ASSERT_TRUE(voluntad) << broker_.log();
  auto retenido = estado_retenido();
  ASSERT_TRUE(retenido);
  EXPECT_EQ(retenido->payload, OFFLINE);
  EXPECT_TRUE(retenido->retain);
  EXPECT_EQ(kelo.contar("🛑 Cerrando KELO..."), 0u);
}

}  // namespace
}  // namespace kelo::test
