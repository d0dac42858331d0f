// The similarity ratio and the song/folder search over a personal library of a few
// thousand names.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "musica_kelo/biblioteca.h"

namespace {

using kelo::musica_kelo::Cancion;
using kelo::musica_kelo::CarpetaMusica;

// The searches below ask for words from this list ("noche", "de", "verano", "rock", "acustico"),
// so many generated names match them in part.
const std::vector<std::string> kPalabras = {
    "amor",   "noche", "corazon", "vida",     "sol",    "luna",  "mar",    "fuego", "baila",
    "tiempo", "sueño", "camino",  "ciudad",   "lluvia", "cielo", "verano", "rock",  "blues",
    "live",   "remix", "version", "acustico", "01",     "02",    "the",    "love",  "night",
    "heart",  "dance", "song",    "de",       "la",     "el",    "en",     "mi",    "tu"};

std::string nombre_aleatorio(std::mt19937& rng) {
  // Both bounds are inclusive: 2 to 6 words a name, and size() - 1 as the last valid index. Words
  // are drawn independently, so one may repeat within a name.
  std::uniform_int_distribution<size_t> n(2, 6), w(0, kPalabras.size() - 1);
  std::string s;
  // The length is drawn once, in the initialiser; drawing it in the condition would change the
  // limit at each step.
  for (size_t i = 0, k = n(rng); i < k; ++i) {
    if (i) s += ' ';
    s += kPalabras[w(rng)];
  }
  return s;
}

std::vector<Cancion> biblioteca(size_t n) {
  // A fixed seed gives the same names on each run with the same standard library, and the
  // 1000-song library equals the first 1000 songs of the 5000-song one. Different entries may
  // share a name.
  std::mt19937 rng(7);
  std::vector<Cancion> out;
  for (size_t i = 0; i < n; ++i) {
    std::string nombre = nombre_aleatorio(rng);
    // The normalised name is computed here, outside the timed loops.
    out.push_back({"/musica/x/" + nombre + ".mp3", nombre, kelo::musica_kelo::normalizar_texto(nombre)});
  }
  return out;
}

std::vector<CarpetaMusica> carpetas(size_t n) {
  std::mt19937 rng(11);
  std::vector<CarpetaMusica> out;
  for (size_t i = 0; i < n; ++i) {
    std::string nombre = nombre_aleatorio(rng);
    out.push_back({"/musica/" + nombre, nombre, kelo::musica_kelo::normalizar_texto(nombre)});
  }
  return out;
}

void BM_Ratio(benchmark::State& state) {
  const std::string a = "lo mejor del rock en espanol version acustica";
  const std::string b = "pon algo de rock en espanol acustico";
  // DoNotOptimize keeps the compiler from dropping a call whose result is unused.
  for (auto _ : state) benchmark::DoNotOptimize(kelo::musica_kelo::_ratio_similitud(a, b));
}
BENCHMARK(BM_Ratio);

void BM_BuscarCancion(benchmark::State& state) {
  auto canciones = biblioteca(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(kelo::musica_kelo::buscar_cancion_por_texto(canciones, "pon la canción noche de verano"));
  // Counts songs rather than searches: 20 iterations over 1000 songs report 20,000 items, so the
  // rates of both sizes can be compared.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuscarCancion)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_BuscarCarpeta(benchmark::State& state) {
  auto lista = carpetas(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(kelo::musica_kelo::buscar_carpeta_por_texto(lista, "reproduce la carpeta rock acustico"));
  // Items are folders here, so the rate is folders per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuscarCarpeta)->Arg(500)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
