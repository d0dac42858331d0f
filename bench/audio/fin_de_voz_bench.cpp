// How soon a recording ends once the user has stopped talking, in audio time: over the
// synthesised utterances (espeak-ng, pauses inside, household noise mixed in), the mean
// time from the last sound of the speech to the last sample read, with the slowest as a
// counter.
//   BM_FinDeVoz           the mean, measured (manual time: seconds of audio)
//   BM_ObjetivoFinDeVoz   the 0.7 s of silence that end a recording, the reference
// BM_FinDeVoz also counts, over 20 short spoken commands (four words or fewer, espeak-ng
// at its own pace and slowed to 130 words a minute), how many would have the second
// transcription prompt asked beside the first: the extra requests per 100 short commands.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio_y_volumen/deteccion_voz.h"
#include "audio_y_volumen/grabacion.h"
#include "audio_y_volumen/transcripcion.h"
#include "integration/audio_y_volumen/alsa_virtual.h"
#include "integration/audio_y_volumen/voz_sintetica.h"
#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "util/log.h"
#include "util/proceso.h"

namespace av = kelo::audio_y_volumen;
namespace fs = std::filesystem;

namespace {

class FuenteEnunciado : public av::FuenteCaptura {
 public:
  explicit FuenteEnunciado(kelo::test::ReproductorMuestras& r) : r_(r) {}
  void leer(float* d, size_t n) override { r_.leer(d, n); }

 private:
  kelo::test::ReproductorMuestras& r_;
};

const char* const kOrdenesCortas[] = {
    "qué hora es",
    "qué día es hoy",
    "pon música",
    "siguiente canción",
    "pausa la música",
    "enciende la luz",
    "apaga la luz",
    "sube el volumen",
    "baja el volumen",
    "callar",
    "muestra la respuesta",
    "toma nota",
    "imprime eso",
    "busca el martillo",
    "clave cuatro cinco",
    "recuérdame llamar a Ana",
    "confirma el recordatorio",
    "enciende el ventilador",
    "apaga la tele",
    "qué tiempo hace",
};

std::vector<int16_t> muestras(const std::string& raw) {
  std::vector<int16_t> v(raw.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  return v;
}

// Of the short commands, spoken at espeak-ng's pace and slower, how many per 100 are
// long enough to have both prompts asked at once; -1 when espeak-ng fails.
double extra_por_cien_ordenes_cortas() {
  size_t total = 0, extra = 0;
  for (const char* velocidad : {"175", "130"}) {
    for (const char* orden : kOrdenesCortas) {
      kelo::test::CarpetaTemporal dir("kelo-bench-ordenes");
      const std::string wav = (dir / "o.wav").string(), raw = (dir / "o.raw").string();
      auto e = kelo::util::ejecutar_proceso({"espeak-ng", "-v", "es", "-s", velocidad, "-w", wav, orden});
      auto s = kelo::util::ejecutar_proceso(
          {"sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw});
      if (!e.exito() || !s.exito()) return -1;
      ++total;
      if (av::segundos_de_voz(muestras(kelo::test::leer(raw))) >= av::VOZ_PARA_CINCO_PALABRAS) ++extra;
    }
  }
  return 100.0 * static_cast<double>(extra) / static_cast<double>(total);
}

void BM_FinDeVoz(benchmark::State& state) {
  std::string error;
  static const auto set = kelo::test::enunciados_sinteticos(&error);
  if (set.empty()) {
    state.SkipWithError(("no synthesised speech: " + error).c_str());
    return;
  }
  kelo::test::CarpetaTemporal dir("kelo-bench-fin-voz");
  const fs::path antes = fs::current_path();
  fs::current_path(dir.ruta());
  kelo::util::silenciar_consola(true);
  double peor = 0;
  for (auto _ : state) {
    double suma = 0;
    for (const auto& e : set) {
      kelo::test::ReproductorMuestras rep(e.muestras);
      av::iniciar_ciclo_grabacion();
      av::_grabar_audio_con([&] { return std::make_unique<FuenteEnunciado>(rep); },
                            [&] { return static_cast<double>(rep.leidas()) / av::SAMPLE_RATE; });
      const double s = (static_cast<double>(rep.leidas()) - static_cast<double>(e.fin_voz)) / av::SAMPLE_RATE;
      suma += s;
      peor = std::max(peor, s);
    }
    state.SetIterationTime(suma / static_cast<double>(set.size()));
  }
  kelo::util::silenciar_consola(false);
  fs::current_path(antes);
  state.counters["peor_s"] = peor;
  state.counters["enunciados"] = static_cast<double>(set.size());
  static const double extra = extra_por_cien_ordenes_cortas();
  state.counters["extra_por_100_cortas"] = extra;
}
BENCHMARK(BM_FinDeVoz)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ObjetivoFinDeVoz(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(av::SILENCIO_TRAS_VOZ);
}
BENCHMARK(BM_ObjetivoFinDeVoz)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
