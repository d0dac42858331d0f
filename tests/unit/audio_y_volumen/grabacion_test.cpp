// The recording loop on synthetic chunks (capture seam): when it stops, what it writes.
#include "audio_y_volumen/grabacion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "audio_y_volumen/portaudio.h"
#include "unit/audio_y_volumen/comun.h"

namespace kelo::audio_y_volumen {
namespace {

using test::CarpetaDeTrabajo;
using test::Consola;
using test::leer;
using test_audio::leer_wav;

// Levels well to each side of the silence threshold, which ElUmbralEsEstricto places between
// 0.0029 and 0.0031.
constexpr float QUIETO = 0.001f;
constexpr float FUERTE = 0.2f;

// A microphone that plays a script of chunk levels (the last one repeats) and advances a
// fake clock by one chunk length per read.
struct Guion {
  // Needed because the other constructor suppresses the implicit one; ConversionDeMuestras starts
  // from an empty script and sets a_medida.
  Guion() = default;
  explicit Guion(std::vector<float> n) : niveles(std::move(n)) {}
  std::vector<float> niveles;
  std::function<void(size_t, float*)> a_medida;  // optional: fills chunk i itself
  std::function<void(size_t)> tras_leer;         // optional: called after chunk i
  // The counters and flags live here and not in the source, because the recording destroys the
  // source and the test looks at them afterwards.
  size_t leidos = 0;
  // Not zero, so that a loop taking the clock reading itself for the elapsed time would stop at
  // once and fail the tests.
  double reloj = 1000.0;
  bool abierto = false;
  bool cerrado = false;
};

// The capture source handed to the recording loop. It keeps only a reference, so the Guion must
// outlive the recording; its constructor and destructor leave the traces that show whether the
// device was opened and closed.
class FuenteGuion : public FuenteCaptura {
 public:
  explicit FuenteGuion(Guion& g) : g_(g) { g_.abierto = true; }
  ~FuenteGuion() override { g_.cerrado = true; }
  void leer(float* d, size_t n) override {
    size_t i = g_.leidos;
    if (g_.a_medida) {
      g_.a_medida(i, d);
    } else {
      // Past the end the last level repeats. The list must not be empty here, since size() - 1
      // would wrap around.
      float v = g_.niveles[std::min(i, g_.niveles.size() - 1)];
      // The alternating sign makes the plain mean zero, so a loop that forgot the absolute value
      // would hear silence in a loud chunk.
      for (size_t k = 0; k < n; ++k) d[k] = (k % 2) ? v : -v;  // mean absolute value = v
    }
    ++g_.leidos;
    g_.reloj += CHUNK_DUR;
    // Runs after the count and the clock have moved, so a hook that throws or stops at chunk i
    // leaves leidos at i + 1.
    if (g_.tras_leer) g_.tras_leer(i);
  }

 private:
  Guion& g_;
};

class Grabacion : public ::testing::Test {
 protected:
  // The stop flag and the last error outlive a recording, so each test clears what the one before
  // may have left.
  void SetUp() override {
    iniciar_ciclo_grabacion();
    limpiar_error_audio();
  }
  bool grabar(Guion& g) {
    // The source is built only when the recording asks for it, and the clock is the script's own,
    // so twenty seconds pass without waiting.
    return _grabar_audio_con([&] { return std::make_unique<FuenteGuion>(g); }, [&] { return g.reloj; });
  }
  CarpetaDeTrabajo dir{"kelo-audio"};
  Consola consola;
};

std::vector<float> repetir(std::initializer_list<std::pair<size_t, float>> tramos) {
  std::vector<float> v;
  for (auto [n, nivel] : tramos) v.insert(v.end(), n, nivel);
  return v;
}

// A chunk is 4800 samples at 16000 Hz, 0.3 s. Sixteen quiet ones make 4.8 s and do not stop the
// recording; the seventeenth reaches 5.1 s and does. The silent chunks are kept in the file.
TEST_F(Grabacion, TerminaPorSilencioTrasDiecisieteTrozosYEscribeElWav) {
  Guion g{repetir({{1, QUIETO}})};
  ASSERT_TRUE(grabar(g));
  EXPECT_EQ(g.leidos, 17u);
  EXPECT_TRUE(g.cerrado);
  auto w = leer_wav(AUDIO_ENTRADA);
  EXPECT_EQ(w.frecuencia, 16000);
  EXPECT_EQ(w.canales, 1);
  EXPECT_EQ(w.formato, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(w.muestras.size(), 17u * 4800u);
  EXPECT_EQ(consola.contar("🎤 KELO escuchando... (habla; también puedes cortar con el botón)"), 1u);
  EXPECT_EQ(consola.contar("🤫 Silencio detectado, deteniendo grabación."), 1u);
  EXPECT_EQ(consola.contar("✅ Grabación terminada."), 1u);
  EXPECT_FALSE(obtener_ultimo_error_audio().has_value());
}

// Sixteen quiet chunks are one short of the stop. The loud one restarts the count, so seventeen
// more are needed: 16 + 1 + 17 = 34.
TEST_F(Grabacion, UnTrozoFuerteReiniciaElSilencio) {
  Guion g{repetir({{16, QUIETO}, {1, FUERTE}, {17, QUIETO}})};
  ASSERT_TRUE(grabar(g));
  EXPECT_EQ(g.leidos, 34u);
}

TEST_F(Grabacion, ElUmbralEsEstricto) {
  // A level just above the threshold is speech; just below it is silence.
  Guion habla{repetir({{20, 0.0031f}, {1, QUIETO}})};
  ASSERT_TRUE(grabar(habla));
  // 20 chunks of speech plus 17 of silence. Had 0.0031 counted as silence, the recording would
  // have ended at 17.
  EXPECT_EQ(habla.leidos, 37u);
  Guion quieto{repetir({{1, 0.0029f}})};
  ASSERT_TRUE(grabar(quieto));
  EXPECT_EQ(quieto.leidos, 17u);
}

// With no silence only the time limit ends it: 66 chunks are 19.8 s, 67 are 20.1 s.
TEST_F(Grabacion, VeinteSegundosComoMaximo) {
  Guion g{repetir({{1, FUERTE}})};
  ASSERT_TRUE(grabar(g));
  EXPECT_EQ(g.leidos, 67u);  // the first chunk boundary at or after 20 s
  EXPECT_EQ(consola.contar("⏱ Tiempo máximo de grabación alcanzado."), 1u);
  EXPECT_EQ(leer_wav(AUDIO_ENTRADA).muestras.size(), 67u * 4800u);
}

TEST_F(Grabacion, ParadaAntesDelPrimerTrozoDejaUnaMuestraCero) {
  // Set before the loop begins: the source is still opened, but nothing is read, and the file gets
  // one zero sample so that it is not empty.
  marcar_fin_grabacion_por_boton();
  Guion g{repetir({{1, FUERTE}})};
  ASSERT_TRUE(grabar(g));
  EXPECT_TRUE(g.abierto);
  EXPECT_EQ(g.leidos, 0u);
  auto w = leer_wav(AUDIO_ENTRADA);
  ASSERT_EQ(w.muestras.size(), 1u);
  EXPECT_EQ(w.muestras[0], 0);
  EXPECT_EQ(consola.contar("🛑 Grabación detenida manualmente por botón."), 1u);
  // The flag stays set until the next cycle starts.
  Guion otra{repetir({{1, FUERTE}})};
  ASSERT_TRUE(grabar(otra));
  EXPECT_EQ(otra.leidos, 0u);
  iniciar_ciclo_grabacion();
  Guion tercera{repetir({{1, QUIETO}})};
  ASSERT_TRUE(grabar(tercera));
  EXPECT_EQ(tercera.leidos, 17u);
}

TEST_F(Grabacion, ParadaDesdeOtroHiloEntreTrozos) {
  Guion g{repetir({{1, FUERTE}})};
  g.tras_leer = [](size_t i) {
    // The join makes the flag visible before the read of chunk 4 returns, so the loop stops after
    // exactly five chunks (0 to 4).
    if (i == 4) std::thread([] { marcar_fin_grabacion_por_boton(); }).join();
  };
  ASSERT_TRUE(grabar(g));
  EXPECT_EQ(g.leidos, 5u);
  EXPECT_EQ(leer_wav(AUDIO_ENTRADA).muestras.size(), 5u * 4800u);
}

TEST_F(Grabacion, ConversionDeMuestras) {
  // Values are limited to -1..1, multiplied by 32767 and cut toward zero: 0.5 gives 16383.5 and
  // then 16383, 0.99999 gives 32766. NAN becomes 0.
  const std::vector<float> valores = {1.5f, -1.0f, 0.5f, -0.5f, -1.7f, 0.0f, 0.99999f, 1e-6f, NAN, -3e-5f};
  Guion g;
  g.a_medida = [&](size_t i, float* d) {
    std::fill(d, d + CHUNK_MUESTRAS, 0.0f);
    if (i == 0) std::copy(valores.begin(), valores.end(), d);
  };
  // Stops after the first chunk, so the file holds just these 4800 samples.
  g.tras_leer = [](size_t) { marcar_fin_grabacion_por_boton(); };
  ASSERT_TRUE(grabar(g));
  auto w = leer_wav(AUDIO_ENTRADA);
  ASSERT_EQ(w.muestras.size(), 4800u);
  const std::vector<short> esperado = {32767, -32767, 16383, -16383, -32767, 0, 32766, 0, 0, 0};
  EXPECT_EQ(std::vector<short>(w.muestras.begin(), w.muestras.begin() + 10), esperado);
}

TEST_F(Grabacion, SinMicrofonoNoMicYElArchivoAnteriorQueda) {
  // Not a WAV at all: if the bytes are still the same afterwards, the failed recording never
  // touched the file.
  test::escribir(AUDIO_ENTRADA, "grabacion anterior");
  bool ok = _grabar_audio_con([]() -> std::unique_ptr<FuenteCaptura> { throw ErrorPortAudio("No hay dispositivo"); },
                              [] { return 0.0; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(obtener_ultimo_error_audio(), std::optional<std::string>("no_mic"));
  EXPECT_EQ(consola.contar("⚠️ No hay micrófono conectado."), 1u);
  EXPECT_EQ(leer(AUDIO_ENTRADA), "grabacion anterior");
  limpiar_error_audio();
  EXPECT_FALSE(obtener_ultimo_error_audio().has_value());
}

TEST_F(Grabacion, FalloDeLecturaDescartaLoCapturado) {
  test::escribir(AUDIO_ENTRADA, "grabacion anterior");
  Guion g{repetir({{1, FUERTE}})};
  g.tras_leer = [](size_t i) {
    // Four chunks have been delivered by now. They are dropped, and the older file stays in place
    // of a cut recording.
    if (i == 3) throw ErrorPortAudio("No se pudo leer el micrófono: Device unavailable");
  };
  EXPECT_FALSE(grabar(g));
  // The source is destroyed, and so the device released, on the failure path too.
  EXPECT_TRUE(g.cerrado);
  EXPECT_EQ(obtener_ultimo_error_audio(), std::optional<std::string>("no_mic"));
  EXPECT_EQ(leer(AUDIO_ENTRADA), "grabacion anterior");
}

TEST_F(Grabacion, OtroFalloEsError) {
  Guion g{repetir({{1, FUERTE}})};
  // Anything other than ErrorPortAudio is reported as "error" and not "no_mic", with the
  // exception's text in the console line.
  g.tras_leer = [](size_t) { throw std::runtime_error("memoria agotada"); };
  EXPECT_FALSE(grabar(g));
  EXPECT_EQ(obtener_ultimo_error_audio(), std::optional<std::string>("error"));
  EXPECT_EQ(consola.contar("❌ Error al iniciar el micrófono: memoria agotada"), 1u);
  EXPECT_FALSE(std::filesystem::exists(AUDIO_ENTRADA));
  // The next recording starts with a clean error.
  Guion bien{repetir({{1, QUIETO}})};
  ASSERT_TRUE(grabar(bien));
  EXPECT_FALSE(obtener_ultimo_error_audio().has_value());
}

TEST(ConversionPcm16, TruncaHaciaCero) {
  EXPECT_EQ(_a_pcm16({1.5f, -1.0f, 0.5f}), (std::vector<int16_t>{32767, -32767, 16383}));
  // Rounding would show here: 0.25 * 32767 is 8191.75 and must give 8191.
  EXPECT_EQ(_a_pcm16({-0.5f, 0.25f, -2.0f}), (std::vector<int16_t>{-16383, 8191, -32767}));
}

}  // namespace
}  // namespace kelo::audio_y_volumen
