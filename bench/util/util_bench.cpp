// Text folding, regular expressions and JSON writing on inputs of realistic size.
#include <benchmark/benchmark.h>

#include <string>

#include "util/json_archivo.h"
#include "util/regex.h"
#include "util/texto.h"

namespace {
using namespace kelo::util;

// Each copy ends in a space, so the copies join without merging words. The accented letters take
// two bytes each in UTF-8, which makes size() and the rates derived from it count bytes, not
// characters.
std::string texto_largo(size_t veces) {
  const std::string frase =
      "Recuérdame pasado mañana a las diez que tengo que llamar a Ángela por la factura de la luz; "
      "el pingüino del zoológico comió ñoquis y la canción sonó en el salón. ";
  std::string out;
  for (size_t i = 0; i < veces; ++i) out += frase;
  return out;
}

void BM_NormalizarTexto(benchmark::State& st) {
  std::string t = texto_largo(static_cast<size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(_normalizar_texto(t));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_NormalizarTexto)->Arg(1)->Arg(100)->Arg(10000);

// The sentence never contains "nota:", so no search can stop early at a match. The pattern is
// compiled before the loop, leaving only the search in the timing.
void BM_RegexSearchSinCoincidencia(benchmark::State& st) {
  std::string t = texto_largo(static_cast<size_t>(st.range(0)));
  const Regex& r = re::compilar(R"(\bnota:\s*(?P<texto>.+)$)", Regex::IGNORECASE);
  for (auto _ : st) benchmark::DoNotOptimize(r.search(t));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_RegexSearchSinCoincidencia)->Arg(100)->Arg(10000);

// The pattern goes in as text on every pass, so whatever findall does to obtain the compiled form
// is timed too. "mañana" occurs once per sentence: Arg(100) yields 100 matches.
void BM_RegexFindallPalabras(benchmark::State& st) {
  std::string t = texto_largo(static_cast<size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(re::findall(R"(\bmañana\b)", t));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_RegexFindallPalabras)->Arg(100)->Arg(10000);

// Every whitespace run in the text is a single space, so each match is replaced by an identical
// one and the result equals the input. What is timed is matching and rebuilding.
void BM_RegexSub(benchmark::State& st) {
  std::string t = texto_largo(static_cast<size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(re::sub(R"(\s+)", " ", t));
}
BENCHMARK(BM_RegexSub)->Arg(100)->Arg(1000);

// Mixes integers, accented strings, doubles, booleans and a nested array so the writer meets each
// kind. The weights include values without a short exact form: 0.1 * 3 is 0.30000000000000004 as a
// double.
json objeto_grande(int n) {
  json lista = json::array();
  for (int i = 0; i < n; ++i)
    lista.push_back({{"id", i},
                     {"texto", "Llamar a Ángela por la factura nº " + std::to_string(i)},
                     {"cuando", "2026-12-14T10:00:00"},
                     {"peso", 0.1 * i},
                     {"hecho", i % 2 == 0},
                     {"etiquetas", {"casa", "luz"}}});
  return json{{"version", 2}, {"recordatorios", lista}};
}

// The output size is known only after writing, so it is taken inside the loop. The value never
// changes, so the last size stands for all passes.
void BM_DumpPython(benchmark::State& st) {
  json v = objeto_grande(static_cast<int>(st.range(0)));
  size_t bytes = 0;
  for (auto _ : st) {
    std::string s = dump_python(v, 4);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DumpPython)->Arg(100)->Arg(10000);

// The input is written once, before timing, with the same indent of 4 as above, so the parser also
// has to skip the indentation.
void BM_ParsearJson(benchmark::State& st) {
  std::string s = dump_python(objeto_grande(static_cast<int>(st.range(0))), 4);
  for (auto _ : st) benchmark::DoNotOptimize(parsear_json(s));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_ParsearJson)->Arg(10000);

}  // namespace
