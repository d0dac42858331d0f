// The real binary with a stored index of about 10,000 chunks, against a real mosquitto
// broker and the OpenAI fake (embeddings of 1536 floats, answered at once):
//
//   BM_PrimeraRespuestaTrasReinicio   a start with that index: {"state": "online"} on
//                                     <tema>/status -> the reply to "¿qué fecha es hoy?"
//   BM_PrimeraRespuestaSinDocumentos  the same start with an empty documents folder (the
//                                     reference: what a start costs without an index)
//   BM_NotaCon10000Trozos             "anota que ..." on <tema>/cmd -> "Listo, ya lo anoté."
//                                     on <tema>/response, the index loaded and in use
//   BM_FechaCon10000Trozos            "¿qué fecha es hoy?" to the same program (the
//                                     reference: a local command that touches no index)
//
// Each start is a new program on a copy of the stored folder; it is stopped untimed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "comun/programa.h"
#include "fakes/fake_openai.h"
#include "fakes/mosquitto.h"
#include "support/carpeta_temporal.h"
#include "support/proceso_kelo.h"

using namespace kelo;
using Reloj = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const std::string kTema = "kelo/bench-rag";
constexpr auto kEspera = std::chrono::seconds(120);

std::string parrafo(std::mt19937& rng) {
  const char* palabras[] = {"contrato", "cliente", "factura", "pago", "vencimiento", "cláusula", "horario"};
  std::string t;
  while (t.size() < 780) t += std::string(palabras[rng() % 7]) + " ";
  return t;
}

struct Entorno {
  fakes::FakeOpenAI ai;
  fakes::Mosquitto broker;
  std::unique_ptr<fakes::MqttTestClient> mqtt;
  test::CarpetaTemporal guardado{"kelo-bench-reinicio"};
  std::string error;

  Entorno() {
    ai.start();
    const std::string vector = util::json(fakes::FakeOpenAI::embedding_for("vector de prueba")).dump();
    ai.set_hook(fakes::kEmbeddings, [vector](const fakes::Request& r) -> std::optional<fakes::FakeReply> {
      size_t n = (*r.json_body)["input"].size();
      std::string body = "{\"object\":\"list\",\"data\":[";
      for (size_t i = 0; i < n; ++i)
        body += std::string(i ? "," : "") + "{\"object\":\"embedding\",\"index\":" + std::to_string(i) +
                ",\"embedding\":" + vector + "}";
      body += "],\"model\":\"text-embedding-3-small\",\"usage\":{\"prompt_tokens\":1,\"total_tokens\":1}}";
      fakes::FakeReply rep;
      rep.body = std::move(body);
      rep.content_type = "application/json; charset=utf-8";
      return rep;
    });
    error = bench::iniciar_mqtt(broker, mqtt, kTema + "/#");
    if (!error.empty()) return;
    // 50 files of 200 paragraphs: about 10,000 chunks, indexed once by a first start.
    fs::path docs = guardado.ruta() / "llena" / "documentos";
    fs::create_directories(docs);
    fs::create_directories(guardado.ruta() / "vacia" / "documentos");
    std::mt19937 rng(5);
    for (int f = 0; f < 50; ++f) {
      std::ofstream o(docs / ("d" + std::to_string(f) + ".txt"));
      for (int p = 0; p < 200; ++p) o << (p ? "\n\n" : "") << "Párrafo " << f * 200 + p << ": " << parrafo(rng);
    }
    auto kelo = iniciar("llena");
    if (!kelo) return;
    if (!kelo->esperar_linea("💾 Índice FAISS creado/reconstruido y guardado.", 300)) {
      error = "the first build did not end:\n" + kelo->salida();
      return;
    }
    kelo->terminar();
    for (const char* n : {"faiss_index", "registro_docs.json"})
      fs::copy(kelo->base_dir() / n, guardado.ruta() / "llena" / n, fs::copy_options::recursive);
    // The registry compares modification times: the copies keep those of the originals.
    for (const auto& e : fs::directory_iterator(docs))
      fs::last_write_time(e.path(), fs::last_write_time(kelo->base_dir() / "documentos" / e.path().filename()));
  }

  // A program on a copy of the folder `cual`, started and online; null (with the error) if not.
  std::unique_ptr<test::ProcesoKelo> iniciar(const std::string& cual) {
    test::OpcionesKelo op = bench::opciones_kelo(ai, broker, kTema);
    const fs::path origen = guardado.ruta() / cual;
    op.preparar = [origen](const fs::path& base) {
      for (const auto& e : fs::directory_iterator(origen))
        fs::copy(e.path(), base / e.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
      if (fs::exists(origen / "documentos"))
        for (const auto& e : fs::directory_iterator(origen / "documentos"))
          fs::last_write_time(base / "documentos" / e.path().filename(), fs::last_write_time(e.path()));
    };
    mqtt->clear();
    auto kelo = std::make_unique<test::ProcesoKelo>(op);
    kelo->iniciar();
    if (!mqtt->wait_for([](const fakes::MqttMessage& m) { return es_estado(m, "online"); }, kEspera)) {
      error = "the program did not come online:\n" + kelo->salida();
      return nullptr;
    }
    return kelo;
  }

  static bool es_estado(const fakes::MqttMessage& m, const std::string& estado) {
    return m.topic == kTema + "/status" && m.payload.find("\"" + estado + "\"") != std::string::npos;
  }

  // Publishes `texto` and waits for a reply starting with `inicio`; the seconds it took, or
  // a negative value.
  double pedir(const std::string& texto, const std::string& inicio) {
    mqtt->clear();
    const auto t0 = Reloj::now();
    mqtt->publish(kTema + "/cmd", texto);
    bool llego = mqtt->wait_for(
                         [&](const fakes::MqttMessage& m) {
                           return m.topic == kTema + "/response" && m.payload.rfind(inicio, 0) == 0;
                         },
                         kEspera)
                     .has_value();
    const double s = std::chrono::duration<double>(Reloj::now() - t0).count();
    if (!llego) return -1;
    mqtt->wait_for([](const fakes::MqttMessage& m) { return es_estado(m, "inactivo"); }, kEspera);
    return s;
  }
};

Entorno& entorno() {
  static Entorno e;
  return e;
}

// From "online" to the reply of the first question of a new program.
void primera_respuesta(benchmark::State& st, const std::string& cual) {
  Entorno& e = entorno();
  if (!e.error.empty()) return st.SkipWithError(e.error.c_str());
  for (auto _ : st) {
    auto kelo = e.iniciar(cual);
    if (!kelo) return st.SkipWithError(e.error.c_str());
    // Timed from the moment "online" was seen.
    const double s = e.pedir("¿qué fecha es hoy?", "Hoy es ");
    if (s < 0) return st.SkipWithError(("no reply:\n" + kelo->salida()).c_str());
    st.SetIterationTime(s);
    kelo->terminar();
  }
}

void BM_PrimeraRespuestaTrasReinicio(benchmark::State& st) { primera_respuesta(st, "llena"); }
void BM_PrimeraRespuestaSinDocumentos(benchmark::State& st) { primera_respuesta(st, "vacia"); }
BENCHMARK(BM_PrimeraRespuestaTrasReinicio)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrimeraRespuestaSinDocumentos)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A program with the index loaded and in use, kept for the note figures.
struct ConIndice {
  std::unique_ptr<test::ProcesoKelo> kelo;
  std::string error;
  ConIndice() {
    Entorno& e = entorno();
    if (!e.error.empty()) {
      error = e.error;
      return;
    }
    kelo = e.iniciar("llena");
    if (!kelo) {
      error = e.error;
      return;
    }
    if (!kelo->esperar_linea("✔️ No hay documentos nuevos ni modificados.", 120)) error = kelo->salida();
  }
};

ConIndice& con_indice() {
  static ConIndice c;
  return c;
}

void pedir_y_medir(benchmark::State& st, const std::function<std::string(int)>& texto, const std::string& inicio) {
  ConIndice& c = con_indice();
  if (!c.error.empty()) return st.SkipWithError(c.error.c_str());
  int i = 0;
  for (auto _ : st) {
    const double s = entorno().pedir(texto(++i), inicio);
    if (s < 0) return st.SkipWithError(("no reply:\n" + c.kelo->salida()).c_str());
    st.SetIterationTime(s);
  }
}

void BM_NotaCon10000Trozos(benchmark::State& st) {
  pedir_y_medir(
      st, [](int i) { return "anota que el pedido " + std::to_string(i) + " llega el lunes"; }, "Listo, ya lo anoté.");
}
void BM_FechaCon10000Trozos(benchmark::State& st) {
  pedir_y_medir(
      st, [](int) { return "¿qué fecha es hoy?"; }, "Hoy es ");
}
BENCHMARK(BM_NotaCon10000Trozos)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FechaCon10000Trozos)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
