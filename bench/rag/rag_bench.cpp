// Knowledge base costs: chunking throughput, building an index of 10,000 chunks against
// an embeddings fake that answers at once, FAISS search over 10,000 x 1536 vectors, and
// the exact-code search over 200 documents with a cold and a warm cache.
//
//   ninja -C build kelo_bench_rag && build/bench/rag/kelo_bench_rag
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "fakes/fake_openai.h"
#include "rag_utils/indice.h"
#include "rag_utils/respuestas.h"
#include "rag_utils/troceo.h"
#include "support/proceso_kelo.h"
#include "unit/rag/documentos_prueba.h"
#include "util/log.h"
#include "util/rutas.h"

namespace {

using namespace kelo;
namespace fs = std::filesystem;

std::string texto_largo(size_t bytes) {
  std::mt19937 rng(7);
  const char* palabras[] = {"contrato", "cliente", "factura",  "pago",   "vencimiento", "señor",    "cláusula",
                            "horario",  "empresa", "servicio", "número", "dirección",   "teléfono", "año"};
  std::string t;
  size_t en_linea = 0, lineas = 0;
  while (t.size() < bytes) {
    t += palabras[rng() % 14];
    if (rng() % 9 == 0) t += " " + std::to_string(1000 + rng() % 9000);
    if (++en_linea == 14) {
      en_linea = 0;
      t += (++lineas % 6 == 0) ? "\n\n" : "\n";
    } else {
      t += ' ';
    }
  }
  return t;
}

void BM_Troceo(benchmark::State& st) {
  std::string t = texto_largo(static_cast<size_t>(st.range(0)));
  size_t n = 0;
  for (auto _ : st) {
    auto trozos = rag_utils::dividir_texto(t);
    n = trozos.size();
    benchmark::DoNotOptimize(trozos);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * t.size()));
  st.counters["trozos"] = static_cast<double>(n);
}
BENCHMARK(BM_Troceo)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// One vector of 1536 floats written as JSON once; every embedding reuses it.
const std::string& vector_json() {
  static const std::string v = [] {
    auto e = fakes::FakeOpenAI::embedding_for("vector de prueba");
    return util::json(e).dump();
  }();
  return v;
}

void embeddings_instantaneos(fakes::FakeOpenAI& ai) {
  ai.set_hook(fakes::kEmbeddings, [](const fakes::Request& r) -> std::optional<fakes::FakeReply> {
    size_t n = (*r.json_body)["input"].size();
    std::string body = "{\"object\":\"list\",\"data\":[";
    body.reserve(n * (vector_json().size() + 48) + 128);
    for (size_t i = 0; i < n; ++i) {
      if (i) body += ',';
      body += "{\"object\":\"embedding\",\"index\":" + std::to_string(i) + ",\"embedding\":" + vector_json() + "}";
    }
    body += "],\"model\":\"text-embedding-3-small\",\"usage\":{\"prompt_tokens\":1,\"total_tokens\":1}}";
    fakes::FakeReply rep;
    rep.body = std::move(body);
    rep.content_type = "application/json; charset=utf-8";  // sent as is, not compressed
    return rep;
  });
}

void BM_IndiceDe10000Trozos(benchmark::State& st) {
  util::fijar_observador_log({});
  test::CarpetaTemporal base("kelo-bench-rag");
  util::fijar_base_dir(base.ruta());
  fakes::FakeOpenAI ai;
  ai.start();
  embeddings_instantaneos(ai);
  auto cliente = std::make_shared<conversation::ClienteOpenAI>(ai.api_key(), ai.base_url());
  rag_utils::ClienteEmbeddings emb(cliente);
  std::vector<rag_utils::Documento> docs;
  std::string texto = texto_largo(820);
  for (int i = 0; i < 10000; ++i)
    docs.push_back({std::to_string(i) + " " + texto, {"d" + std::to_string(i % 50) + ".txt", "/d.txt"}});
  size_t trozos = 0;
  for (auto _ : st) {
    ai.clear_requests();
    auto vs = rag_utils::_construir_indice_desde_cero(emb, docs, rag_utils::RegistroDocs::object());
    trozos = vs->tamano();
  }
  st.counters["trozos"] = static_cast<double>(trozos);
  st.counters["peticiones"] = static_cast<double>(ai.count("/embeddings"));
  ai.stop();
}
BENCHMARK(BM_IndiceDe10000Trozos)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_BusquedaFaiss(benchmark::State& st) {
  const size_t n = 10000, d = 1536;
  std::mt19937 rng(11);
  std::normal_distribution<float> nd;
  std::vector<std::vector<float>> vs(n, std::vector<float>(d));
  std::vector<rag_utils::Trozo> trozos(n);
  for (size_t i = 0; i < n; ++i) {
    for (auto& x : vs[i]) x = nd(rng);
    trozos[i].texto = "trozo " + std::to_string(i);
  }
  rag_utils::ClienteEmbeddings emb(std::make_shared<conversation::ClienteOpenAI>("sk-bench", "http://127.0.0.1:9/v1"));
  auto almacen = rag_utils::AlmacenVectorial::desde_vectores(emb, trozos, vs);
  std::vector<float> q(d);
  for (auto& x : q) x = nd(rng);
  for (auto _ : st) benchmark::DoNotOptimize(almacen->buscar_por_vector(q, rag_utils::K_RESULTADOS));
}
BENCHMARK(BM_BusquedaFaiss)->Unit(benchmark::kMicrosecond);

// 200 documents: 120 texts, 40 DOCX, 40 workbooks, a code in a few of them.
struct Carpeta200 {
  test::CarpetaTemporal base{"kelo-bench-exacta"};
  Carpeta200() {
    util::fijar_base_dir(base.ruta());
    fs::path d = base.ruta() / "documentos";
    fs::create_directories(d);
    std::string t = texto_largo(20000);
    for (int i = 0; i < 120; ++i)
      std::ofstream(d / ("doc" + std::to_string(i) + ".txt")) << t << (i % 30 == 0 ? " pedido 77123 " : "");
    for (int i = 0; i < 40; ++i)
      test::escribir_docx(d / ("c" + std::to_string(i) + ".docx"),
                          test::docx_parrafo(t.substr(0, 8000)) + test::docx_tabla({{"Código", "77123"}}));
    for (int i = 0; i < 40; ++i) {
      test::FilasXlsx filas;
      for (int f = 0; f < 300; ++f)
        filas.push_back({test::Numero{std::to_string(10000 + f) + ".0"}, std::string("cliente ") + std::to_string(f),
                         test::Numero{"12.5"}});
      test::escribir_xlsx_simple(d / ("l" + std::to_string(i) + ".xlsx"), {{"Hoja1", filas}});
    }
  }
};

void BM_BusquedaExacta(benchmark::State& st) {
  util::fijar_observador_log({});
  Carpeta200 c;
  bool fria = st.range(0) == 0;
  rag_utils::vaciar_cache_textos();
  rag_utils::buscar_coincidencias_exactas("¿y el 99999?");  // warms the cache
  size_t n = 0;
  for (auto _ : st) {
    if (fria) {
      st.PauseTiming();
      rag_utils::vaciar_cache_textos();
      st.ResumeTiming();
    }
    // A code found nowhere: every one of the 200 files is searched.
    n = rag_utils::buscar_coincidencias_exactas("¿qué pasó con el 99999?").size();
  }
  st.counters["resultados"] = static_cast<double>(n);
  st.SetLabel(fria ? "fría" : "tibia");
}
BENCHMARK(BM_BusquedaExacta)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
