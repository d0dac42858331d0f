// Reading the due moment of reminder requests, and cleaning their message.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelo/reminders/fechas.h"

namespace kr = kelo::reminders;

namespace {

// Built on the first call and kept for the process, so the benchmarks share one list and pay for
// no string construction inside their loops. The position of a phrase is also the argument of
// BM_ParseUnaFrase, so reordering the list changes what each of its rows measures.
const std::vector<std::string>& frases() {
  static const std::vector<std::string> v = {
      "recuérdame en 10 minutos sacar la ropa de la lavadora",
      "recuérdame mañana a las 8 que tengo cita con el doctor",
      "recuérdame pasado mañana por la tarde llamar a mi hermana",
      "recuérdame hoy a las 3 pm pagar la luz",
      "recuérdame el viernes a las ocho y media ir al gimnasio",
      "recuérdame todos los lunes a las 9 regar las plantas",
      "recuérdame el 15/03 renovar el pasaporte",
      "recuérdame el 20 de diciembre a las 17:45 comprar los regalos",
      "recuérdame cada día a las siete tomar la pastilla",
      "recuérdame comprar pan",  // no date: the error path
  };
  return v;
}

// A fixed present keeps relative phrases such as "en 10 minutos" resolving to the same moment in
// every run, whatever the real clock says.
const kr::Momento AHORA = kr::crear_momento(2024, 3, 5, 10, 0).value();

void BM_ParseRecordatorioDatetime(benchmark::State& state) {
  const auto& v = frases();
  size_t i = 0;
  for (auto _ : state) {
    auto r = kr::_parse_recordatorio_datetime(v[i], AHORA);
    benchmark::DoNotOptimize(r);
    // One phrase per iteration, wrapping by hand: after v[9] the index returns to 0. Items per
    // second therefore means phrases per second, averaged over the mix.
    if (++i == v.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseRecordatorioDatetime);

void BM_ParseUnaFrase(benchmark::State& state) {
  const std::string& f = frases()[static_cast<size_t>(state.range(0))];
  for (auto _ : state) {
    auto r = kr::_parse_recordatorio_datetime(f, AHORA);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(f);
}
// Both ends are included, so 0 to 9 covers the ten phrases. The index is not checked, so this
// range has to change along with the list.
BENCHMARK(BM_ParseUnaFrase)->DenseRange(0, 9);

void BM_LimpiarTextoRecordatorio(benchmark::State& state) {
  const auto& v = frases();
  size_t i = 0;
  for (auto _ : state) {
    auto s = kr::_limpiar_texto_recordatorio(v[i]);
    benchmark::DoNotOptimize(s);
    if (++i == v.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LimpiarTextoRecordatorio);

}  // namespace
