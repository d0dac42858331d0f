// Cost of routing one request: taken by a local handler, and answered by the (instant)
// OpenAI fake on loopback.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "fakes/fake_openai.h"
#include "kelo/conversation/memoria.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"
#include "kelo/core/habilidades.h"
#include "kelo/core/router.h"
#include "kelo/respuesta/servicio.h"
#include "serial_utils/puerto.h"
#include "util/log.h"
#include "util/rutas.h"

namespace core = kelo::core;
namespace conv = kelo::conversation;

namespace {

// Speech costs nothing here: only the routing is measured.
class VozMuda : public core::Voz {
 public:
  void hablar_con_boton(const std::string&, const kelo::serial_utils::SerialPtr&) override {}
};

// Setup shared by both benchmarks: the constructor points the program's global state (base folder,
// client, memory, skills, voice) at a scratch folder and the local fake.
struct Entorno {
  Entorno() {
    // A writable array, because mkdtemp replaces the XXXXXX in place with the name it created.
    char plantilla[] = "/tmp/kelo-bench-XXXXXX";
    dir = ::mkdtemp(plantilla);
    kelo::util::fijar_base_dir(dir);
    kelo::util::silenciar_consola(true);  // the console lines are not what is measured
    ai.start();
    ai.push_chat("{}");
    ai.set_default_chat("{}");
    conv::fijar_cliente(std::make_shared<const conv::ClienteOpenAI>(ai.api_key(), ai.base_url()));
    core::memoria = conv::memoria_por_defecto();
    // An empty optional declines the request: "¿qué fecha es hoy?" contains "fecha" and gets the
    // fixed sentence, while "¿cuál es la capital de Perú?" does not and is left to the model.
    core::registrar_habilidad({.nombre = "fecha", .manejar = [](const core::Solicitud& p) {
                                 if (p.texto.find("fecha") == std::string::npos) return std::optional<std::string>();
                                 return std::optional<std::string>("Hoy es lunes 14 de diciembre de 2026.");
                               }});
    core::instalar_voz(std::make_shared<VozMuda>());
    kelo::respuesta::instalar();
    // With a zero pause, no end-of-turn wait enters the timings.
    core::fijar_pausa_fin_turno(0);
  }
  ~Entorno() {
    ai.stop();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  kelo::fakes::FakeOpenAI ai;
};

Entorno& entorno() {
  // Built on the first call and kept until the process exits, so later calls reuse it.
  static Entorno e;
  return e;
}

void BM_RouterManejadorLocal(benchmark::State& state) {
  // Called before the loop so that the one-time setup is not timed.
  entorno();
  for (auto _ : state) core::procesar_texto_usuario("¿qué fecha es hoy?", core::MODO_NORMAL, nullptr);
}
BENCHMARK(BM_RouterManejadorLocal);

void BM_RouterModeloGeneral(benchmark::State& state) {
  entorno();
  for (auto _ : state) {
    core::procesar_texto_usuario("¿cuál es la capital de Perú?", core::MODO_NORMAL, nullptr);
    // Both histories are emptied off the clock, so each iteration starts without the turns of
    // earlier ones.
    state.PauseTiming();
    core::historial_chat.clear();
    core::historial_simple.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RouterModeloGeneral)->Unit(benchmark::kMillisecond);

}  // namespace
