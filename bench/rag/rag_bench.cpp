// Knowledge base costs: chunking throughput, building an index of 10,000 chunks against
// an embeddings fake that answers at once, vector search over 10,000 x 1536 vectors (with
// one plain matrix-vector product over the same matrix as its reference), and
// the exact-code search over 200 documents with a cold and a warm cache, and the first
// search after a restart once the documents were indexed.
//
//   ninja -C build kelo_bench_rag && build/bench/rag/kelo_bench_rag
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "fakes/fake_openai.h"
#include "rag_utils/indice.h"
#include "rag_utils/respuestas.h"
#include "rag_utils/troceo.h"
#include "support/proceso_kelo.h"
#include "unit/rag_utils/documentos_prueba.h"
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
  auto cliente = std::make_shared<openai::ClienteOpenAI>(ai.api_key(), ai.base_url());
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

// 10,000 x 1536 random vectors (the size of a household's documents with the embeddings
// model's dimension) and one query.
struct Vectores10000 {
  static constexpr size_t n = 10000, d = 1536;
  std::vector<std::vector<float>> vs;
  std::vector<float> q;
  Vectores10000() : vs(n, std::vector<float>(d)), q(d) {
    std::mt19937 rng(11);
    std::normal_distribution<float> nd;
    for (auto& v : vs)
      for (auto& x : v) x = nd(rng);
    for (auto& x : q) x = nd(rng);
  }
};

// Top-12 over the store, as every document question does.
void BM_BusquedaVectorial(benchmark::State& st) {
  Vectores10000 datos;
  std::vector<rag_utils::Trozo> trozos(datos.n);
  for (size_t i = 0; i < datos.n; ++i) trozos[i].texto = "trozo " + std::to_string(i);
  rag_utils::ClienteEmbeddings emb(std::make_shared<openai::ClienteOpenAI>("sk-bench", "http://127.0.0.1:9/v1"));
  auto almacen = rag_utils::AlmacenVectorial::desde_vectores(emb, trozos, datos.vs);
  for (auto _ : st) benchmark::DoNotOptimize(almacen->buscar_por_vector(datos.q, rag_utils::K_RESULTADOS));
}
BENCHMARK(BM_BusquedaVectorial)->Unit(benchmark::kMicrosecond);

// The reference: one plain matrix-vector product over the same matrix, the least any exact
// search must read and multiply.
void BM_ReferenciaSgemv(benchmark::State& st) {
  Vectores10000 datos;
  std::vector<float> m;
  m.reserve(datos.n * datos.d);
  for (const auto& v : datos.vs) m.insert(m.end(), v.begin(), v.end());
  std::vector<float> y(datos.n);
  const int n = static_cast<int>(datos.n), d = static_cast<int>(datos.d);
  for (auto _ : st) {
    cblas_sgemv(CblasRowMajor, CblasNoTrans, n, d, 1.0f, m.data(), d, datos.q.data(), 1, 0.0f, y.data(), 1);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_ReferenciaSgemv)->Unit(benchmark::kMicrosecond);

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

// The same 200 documents indexed (with short vectors: the index is not what is timed), so
// that their texts are kept beside the index.
struct Carpeta200Indexada : Carpeta200 {
  fakes::FakeOpenAI ai;
  Carpeta200Indexada() {
    util::silenciar_consola(true);  // the lines of the indexing would mix with the results
    ai.start();
    ai.set_hook(fakes::kEmbeddings, [](const fakes::Request& r) -> std::optional<fakes::FakeReply> {
      size_t n = (*r.json_body)["input"].size();
      std::string body = "{\"object\":\"list\",\"data\":[";
      for (size_t i = 0; i < n; ++i)
        body += std::string(i ? "," : "") + "{\"object\":\"embedding\",\"index\":" + std::to_string(i) +
                ",\"embedding\":[0.5,0.25,0.125,1.0]}";
      body += "],\"model\":\"text-embedding-3-small\",\"usage\":{\"prompt_tokens\":1,\"total_tokens\":1}}";
      fakes::FakeReply rep;
      rep.body = std::move(body);
      rep.content_type = "application/json; charset=utf-8";
      return rep;
    });
    openai::fijar_cliente(std::make_shared<openai::ClienteOpenAI>(ai.api_key(), ai.base_url()));
    rag_utils::preparar_rag();
  }
  ~Carpeta200Indexada() {
    util::silenciar_consola(false);
    openai::fijar_cliente(nullptr);
    ai.stop();
  }
};

// The first exact search after a restart (nothing in memory; the texts kept beside the
// index at indexing time are there) ...
void BM_BusquedaExactaTrasReinicio(benchmark::State& st) {
  util::fijar_observador_log({});
  Carpeta200Indexada c;
  size_t n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    rag_utils::vaciar_cache_textos();
    st.ResumeTiming();
    n = rag_utils::buscar_coincidencias_exactas("¿qué pasó con el 99999?").size();
  }
  st.counters["resultados"] = static_cast<double>(n);
  st.counters["lecturas"] = static_cast<double>(rag_utils::estadisticas_cache().lecturas);
}
BENCHMARK(BM_BusquedaExactaTrasReinicio)->Unit(benchmark::kMillisecond);

// The first exact search as a restarted program makes it: one search in a fresh process,
// once the documents were indexed ...
void BM_BusquedaExactaPrimeraEnProceso(benchmark::State& st);
// ... against the second search of that same process.
void BM_BusquedaExactaSegundaEnProceso(benchmark::State& st);

// ... against the same search once warm.
void BM_BusquedaExactaTibia(benchmark::State& st) {
  util::fijar_observador_log({});
  Carpeta200Indexada c;
  rag_utils::vaciar_cache_textos();
  rag_utils::buscar_coincidencias_exactas("¿y el 99999?");
  for (auto _ : st) benchmark::DoNotOptimize(rag_utils::buscar_coincidencias_exactas("¿qué pasó con el 99999?"));
}
BENCHMARK(BM_BusquedaExactaTibia)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------
// Resident memory. Each figure is taken by kelo_rag_memoria (beside this program) in a
// process of its own, and reported as the benchmark's time with 1 µs standing for 1 KiB,
// so that scripts/bench.sh compares it with its reference like any other figure:
//   after building a 10,000-chunk index:  RSS - RSS of an empty folder   against the raw data
//   with that index loaded at start:      RSS - RSS of an empty folder   against the raw data
//   splitting one 5 MB line:              peak from before reading it    against its size
// The raw data are the vectors (4 bytes a float) and the chunk texts.

util::json medir_memoria(const std::string& argumentos) {
  fs::path programa = fs::read_symlink("/proc/self/exe").parent_path() / "kelo_rag_memoria";
  std::string orden = "'" + programa.string() + "' " + argumentos + " 2>/dev/null";
  std::string salida;
  if (FILE* f = ::popen(orden.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) salida.append(buf, n);
    ::pclose(f);
  }
  auto p = salida.rfind("MEMORIA ");
  if (p == std::string::npos) throw std::runtime_error("kelo_rag_memoria did not measure: " + salida);
  return util::json::parse(salida.substr(p + 8, salida.find('\n', p) - p - 8));
}

void memoria_como_tiempo(benchmark::State& st, double kib) {
  for (auto _ : st) st.SetIterationTime(kib * 1e-6);
}

// About 10,000 chunks of about 800 characters in 50 text files, an empty documents folder
// beside them, and the embeddings fake (vectors of 1536 floats, real wire format).
struct Carpetas10000 {
  test::CarpetaTemporal base{"kelo-bench-memoria"};
  fakes::FakeOpenAI ai;
  size_t crudo = 0;
  fs::path linea;
  Carpetas10000() {
    fs::create_directories(base / "vacia" / "documentos");
    fs::create_directories(base / "llena" / "documentos");
    std::mt19937 rng(3);
    std::vector<rag_utils::Documento> docs;
    for (int f = 0; f < 50; ++f) {
      std::string t;
      for (int p = 0; p < 200; ++p) {
        if (p) t += "\n\n";
        t += "Párrafo " + std::to_string(f * 200 + p) + ": " + texto_largo(780);
      }
      std::ofstream(base / "llena" / "documentos" / ("d" + std::to_string(f) + ".txt")) << t;
      docs.push_back({std::move(t), {}});
    }
    for (const auto& t : rag_utils::dividir_documentos(docs)) crudo += 1536 * sizeof(float) + t.texto.size();
    linea = base / "linea.txt";
    std::string l(5 << 20, 'x');
    for (auto& c : l) c = static_cast<char>('A' + rng() % 26);
    std::ofstream(linea) << l;
    ai.start();
    embeddings_instantaneos(ai);
  }
  util::json preparar(const char* cual) {
    return medir_memoria("preparar '" + (base / cual).string() + "' '" + ai.base_url() + "' '" + ai.api_key() + "'");
  }
  void borrar_indice() {
    fs::remove_all(base / "llena" / "faiss_index");
    fs::remove(base / "llena" / "registro_docs.json");
  }
};

Carpetas10000& carpetas10000() {
  static Carpetas10000 c;
  return c;
}

// The RSS of preparing the full folder, less that of the empty one, as the figure; the
// preparation's own report of it.
util::json medir_llena_frente_a_vacia(benchmark::State& st, Carpetas10000& c) {
  const double base = c.preparar("vacia")["rss_kib"].get<double>();
  auto r = c.preparar("llena");
  const double rss = r["rss_kib"].get<double>();
  memoria_como_tiempo(st, rss - base);
  st.counters["rss_MiB"] = rss / 1024;
  st.counters["vacia_MiB"] = base / 1024;
  st.counters["crudo_MiB"] = r["crudo_bytes"].get<double>() / (1 << 20);
  return r;
}

void BM_MemoriaTrasConstruir(benchmark::State& st) {
  auto& c = carpetas10000();
  c.borrar_indice();
  st.counters["trozos"] = medir_llena_frente_a_vacia(st, c)["trozos"].get<double>();
}
BENCHMARK(BM_MemoriaTrasConstruir)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MemoriaIndiceCargado(benchmark::State& st) {
  auto& c = carpetas10000();
  if (!fs::exists(c.base / "llena" / "faiss_index")) c.preparar("llena");
  medir_llena_frente_a_vacia(st, c);
}
BENCHMARK(BM_MemoriaIndiceCargado)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The reference of both: the raw data of that index.
void BM_DatosCrudos(benchmark::State& st) { memoria_como_tiempo(st, carpetas10000().crudo / 1024.0); }
BENCHMARK(BM_DatosCrudos)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The peak during one note ("anota que ...") with that index loaded and in use, less the
// RSS of an empty folder, against the raw data.
void BM_MemoriaNota(benchmark::State& st) {
  auto& c = carpetas10000();
  if (!fs::exists(c.base / "llena" / "faiss_index")) c.preparar("llena");
  const double base = c.preparar("vacia")["rss_kib"].get<double>();
  auto r =
      medir_memoria("nota '" + (c.base / "llena").string() + "' '" + c.ai.base_url() + "' '" + c.ai.api_key() + "'");
  memoria_como_tiempo(st, r["pico_kib"].get<double>() - base);
  st.counters["pico_MiB"] = r["pico_kib"].get<double>() / 1024;
  st.counters["antes_MiB"] = r["rss_antes_kib"].get<double>() / 1024;
  st.counters["trozos"] = r["trozos"].get<double>();
}
BENCHMARK(BM_MemoriaNota)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void exacta_en_proceso(benchmark::State& st, const char* campo) {
  util::fijar_observador_log({});
  Carpeta200Indexada c;
  for (auto _ : st) {
    auto r = medir_memoria("exacta '" + c.base.ruta().string() + "'");
    st.SetIterationTime(r[campo].get<double>() * 1e-6);
  }
}
void BM_BusquedaExactaPrimeraEnProceso(benchmark::State& st) { exacta_en_proceso(st, "primera_us"); }
void BM_BusquedaExactaSegundaEnProceso(benchmark::State& st) { exacta_en_proceso(st, "segunda_us"); }
BENCHMARK(BM_BusquedaExactaPrimeraEnProceso)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusquedaExactaSegundaEnProceso)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MemoriaTroceoLinea(benchmark::State& st) {
  const auto r = medir_memoria("trocear '" + carpetas10000().linea.string() + "'");
  memoria_como_tiempo(st, r["pico_kib"].get<double>());
  st.counters["pico_MiB"] = r["pico_kib"].get<double>() / 1024;
  st.counters["trozos"] = r["trozos"].get<double>();
}
BENCHMARK(BM_MemoriaTroceoLinea)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Its reference: the size of the line.
void BM_TamanoLinea(benchmark::State& st) {
  memoria_como_tiempo(st, static_cast<double>(fs::file_size(carpetas10000().linea)) / 1024);
}
BENCHMARK(BM_TamanoLinea)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
