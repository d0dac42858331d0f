// Text adjustment for speech, number clean-up of transcriptions, and the delay between the
// end of a text-to-speech answer and the first audio frame handed to the output device.
//
// Streamed speech, against the OpenAI fake sending a 20 s answer whose first bytes come
// after 150 ms and the rest at 4x real time:
//   BM_VozHastaPrimerFrame   speech request -> first audio frame handed to the output device
//   BM_PrimerByteVoz         the same request made plainly, up to its first audio byte (the
//                            reference: what the service itself takes)
//
// The playback benchmark uses a virtual ALSA output that discards the sound (no sound card
// needed); set KELO_BENCH_AUDIO_REAL=1 to measure the system's default device instead.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "audio_y_volumen/transcripcion.h"
#include "audio_y_volumen/voz.h"
#include "fakes/fake_openai.h"
#include "openai/cliente.h"
#include "util/http.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/texto.h"

namespace av = kelo::audio_y_volumen;
namespace fs = std::filesystem;

namespace {

std::string repetir(const std::string& trozo, size_t veces) {
  std::string s;
  s.reserve(trozo.size() * veces);
  for (size_t i = 0; i < veces; ++i) s += trozo;
  return s;
}

// An answer of about 20 KB with decimals, codes, long numbers and plain prose.
const std::string& respuesta_larga() {
  static const std::string t = repetir(
      "El pedido 123456 llegó el día 3.5 con la referencia 0001234567890123; tu clave: 0456 y el "
      "ticket 98765432 siguen activos. La versión 1.2.3 del manual explica cómo cambiar el PIN-7788 "
      "sin perder los datos guardados en la memoria del equipo. ",
      80);
  return t;
}

// A transcription of about 20 KB without digits: every number is said in words. (The
// extraction is measured on its own: the full clean-up also prints the text.)
const std::string& transcripcion_larga() {
  static const std::string t = repetir(
      "quiero el producto con clave cuatro cinco seis siete y el pedido de dos mil veintidós, "
      "ciento veinte y tres mil unidades de mil novecientos noventa y nueve, pon un poco de rock y pop ",
      120);
  return t;
}

const std::string& transcripcion_codigos() {
  static const std::string t = repetir("la clave 4 5 6 7 y el pedido: 12 34 56 del folio - 9 8 7; ", 300);
  return t;
}

void BM_NormalizarTextoParaVoz(benchmark::State& state) {
  const std::string& t = respuesta_larga();
  for (auto _ : state) benchmark::DoNotOptimize(av::normalizar_texto_para_voz(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_NormalizarTextoParaVoz);

void BM_NormalizarTranscripcionPalabras(benchmark::State& state) {
  const std::string& t = transcripcion_larga();
  for (auto _ : state) benchmark::DoNotOptimize(av::_extraer_numeros_por_palabras(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_NormalizarTranscripcionPalabras);

void BM_NormalizarTranscripcionCodigos(benchmark::State& state) {
  const std::string& t = transcripcion_codigos();
  for (auto _ : state) benchmark::DoNotOptimize(av::normalizar_transcripcion_numeros(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_NormalizarTranscripcionCodigos);

// A streamed 24 kHz mono 16-bit WAV (placeholder sizes), as the speech service sends it.
std::string wav_respuesta(double segundos) {
  auto le = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string w = "RIFF";
  le(w, 0xFFFFFFFFu, 4);
  w += "WAVEfmt ";
  le(w, 16, 4);
  le(w, 1, 2);
  le(w, 1, 2);
  le(w, 24000, 4);
  le(w, 48000, 4);
  le(w, 2, 2);
  le(w, 16, 2);
  w += "data";
  le(w, 0xFFFFFFFFu, 4);
  size_t n = static_cast<size_t>(segundos * 24000);
  for (size_t i = 0; i < n; ++i)
    le(w, static_cast<uint16_t>(static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440.0 * i / 24000.0))), 2);
  return w;
}

// Points ALSA at a virtual output that discards what it is given, in a scratch folder that
// is also the working directory (kelo_output.wav is written there).
bool preparar_salida_virtual() {
  static bool listo = false;
  if (listo) return true;
  char plantilla[] = "/tmp/kelo-bench-audio-XXXXXX";
  if (!::mkdtemp(plantilla)) return false;
  fs::path dir(plantilla);
  fs::current_path(dir);
  if (!std::getenv("KELO_BENCH_AUDIO_REAL")) {
    std::ifstream in(fs::path(KELO_SOURCE_DIR) / "tests" / "fixtures" / "alsa" / "virtual.conf.in");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string conf = kelo::util::reemplazar_todo(ss.str(), "@SALIDA@", "/dev/null");
    conf = kelo::util::reemplazar_todo(conf, "@MICROFONO@", "/dev/null");
    std::ofstream(dir / "asound.conf") << conf;
    ::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  }
  listo = true;
  return true;
}

// The speech lines printed at every start would flood the report: standard output goes to
// /dev/null while one lives.
class SinConsola {
 public:
  SinConsola() {
    std::fflush(stdout);
    fd_ = ::dup(STDOUT_FILENO);
    nulo_ = std::fopen("/dev/null", "w");
    if (nulo_) ::dup2(::fileno(nulo_), STDOUT_FILENO);
  }
  ~SinConsola() {
    std::fflush(stdout);
    if (fd_ >= 0) ::dup2(fd_, STDOUT_FILENO), ::close(fd_);
    if (nulo_) std::fclose(nulo_);
  }
  SinConsola(const SinConsola&) = delete;
  SinConsola& operator=(const SinConsola&) = delete;

 private:
  int fd_ = -1;
  FILE* nulo_ = nullptr;
};

// From the moment the last byte of the answer is in hand to the moment the first frames
// were handed to the device: writing kelo_output.wav, reading it back, opening the device
// (stopping the voice still playing) and the first write.
void BM_RespuestaTtsHastaPrimerFrame(benchmark::State& state) {
  if (!preparar_salida_virtual()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string wav = wav_respuesta(static_cast<double>(state.range(0)));
  SinConsola sin_consola;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    try {
      av::_reproducir_respuesta_tts(wav);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    av::ReproduccionPtr h = av::playback_object.load();
    std::optional<std::chrono::steady_clock::time_point> t1;
    while (h && !(t1 = h->primer_frame_entregado()) && h->reproduciendo()) std::this_thread::yield();
    if (!t1) {
      state.SkipWithError("no frame reached the device");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*t1 - t0).count());
    h->detener();
  }
}
BENCHMARK(BM_RespuestaTtsHastaPrimerFrame)->Arg(2)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The speech service as the figure has it: first bytes after 150 ms, the rest of a 20 s
// answer at 4x real time.
kelo::fakes::FakeOpenAI& servicio_voz() {
  static kelo::fakes::FakeOpenAI* ai = [] {
    auto* f = new kelo::fakes::FakeOpenAI();
    f->start();
    f->set_speech_stream({.first_bytes_after = std::chrono::milliseconds(150), .pace = 4.0, .seconds = 20.0});
    return f;
  }();
  return *ai;
}

const std::string kTextoVoz = "Una respuesta larga que dura veinte segundos.";

void BM_VozHastaPrimerFrame(benchmark::State& state) {
  if (!preparar_salida_virtual()) return state.SkipWithError("no scratch folder");
  auto cliente =
      std::make_shared<const kelo::openai::ClienteOpenAI>(servicio_voz().api_key(), servicio_voz().base_url());
  SinConsola sin_consola;
  for (auto _ : state) {
    auto cancel = std::make_shared<kelo::util::Evento>();
    const auto t0 = std::chrono::steady_clock::now();
    auto hilo = av::hablar_async(kTextoVoz, cliente, cancel);
    std::optional<std::chrono::steady_clock::time_point> t1;
    while (hilo->vivo() || av::playback_object.load()) {
      if (av::ReproduccionPtr h = av::playback_object.load(); h && (t1 = h->primer_frame_entregado())) break;
      std::this_thread::yield();
    }
    // The rest of the answer is not waited for.
    cancel->set();
    av::detener_audio_si_hablando();
    hilo->unir();
    if (!t1) return state.SkipWithError("no frame reached the device");
    state.SetIterationTime(std::chrono::duration<double>(*t1 - t0).count());
  }
}
BENCHMARK(BM_VozHastaPrimerFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrimerByteVoz(benchmark::State& state) {
  kelo::fakes::FakeOpenAI& ai = servicio_voz();
  kelo::util::HttpOpciones op;
  op.cabeceras = {{"Authorization", "Bearer " + ai.api_key()}, {"Accept", "application/octet-stream"}};
  const std::string cuerpo = kelo::util::dump_python(
      {{"model", av::TTS_MODELO}, {"voice", av::TTS_VOZ}, {"input", kTextoVoz}, {"response_format", "wav"}});
  for (auto _ : state) {
    std::optional<std::chrono::steady_clock::time_point> t1;
    const auto t0 = std::chrono::steady_clock::now();
    // Up to the first byte of audio after the header, then the transfer is given up.
    size_t recibidos = 0;
    kelo::util::http_post_json_en_flujo(ai.base_url() + "/audio/speech", cuerpo, op, [&](std::string_view b) {
      recibidos += b.size();
      if (recibidos <= 44) return true;
      t1 = std::chrono::steady_clock::now();
      return false;
    });
    if (!t1) return state.SkipWithError("no audio came");
    state.SetIterationTime(std::chrono::duration<double>(*t1 - t0).count());
  }
}
BENCHMARK(BM_PrimerByteVoz)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
