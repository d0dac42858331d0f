// Where a recording ends once speech has been heard, on Spanish utterances spoken by
// espeak-ng with pauses inside them and household noise mixed in (audio time, counted in
// samples read, so that the machine's load does not matter).
#include <gtest/gtest.h>

#include <memory>

#include "audio_y_volumen/grabacion.h"
#include "integration/audio_y_volumen/voz_sintetica.h"
#include "unit/audio_y_volumen/comun.h"

namespace kelo::audio_y_volumen {
namespace {

using test::CarpetaDeTrabajo;
using test::Consola;

class FuenteEnunciado : public FuenteCaptura {
 public:
  explicit FuenteEnunciado(test::ReproductorMuestras& r) : r_(r) {}
  void leer(float* d, size_t n) override { r_.leer(d, n); }

 private:
  test::ReproductorMuestras& r_;
};

struct Resultado {
  size_t leidas = 0;
  std::vector<int16_t> archivo;
  std::vector<std::vector<int16_t>> pausas;
  size_t siguen = 0;
  bool tras_ultima_pausa_sigue = false;
};

Resultado grabar(const test::Enunciado& e) {
  Resultado r;
  test::ReproductorMuestras rep(e.muestras);
  AvisosPausa avisos;
  avisos.pausa = [&](const std::vector<int16_t>& pcm) {
    r.pausas.push_back(pcm);
    r.tras_ultima_pausa_sigue = false;
  };
  avisos.sigue = [&] {
    ++r.siguen;
    r.tras_ultima_pausa_sigue = true;
  };
  iniciar_ciclo_grabacion();
  EXPECT_TRUE(_grabar_audio_con([&] { return std::make_unique<FuenteEnunciado>(rep); },
                                [&] { return static_cast<double>(rep.leidas()) / SAMPLE_RATE; }, avisos));
  r.leidas = rep.leidas();
  auto w = test_audio::leer_wav(AUDIO_ENTRADA);
  r.archivo.assign(w.muestras.begin(), w.muestras.end());
  return r;
}

constexpr double kMs = SAMPLE_RATE / 1000.0;

class FinDeVoz : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    set_ = new std::vector<test::Enunciado>(test::enunciados_sinteticos(&error));
    error_ = error;
  }
  static void TearDownTestSuite() {
    delete set_;
    set_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(set_->empty()) << error_; }
  static std::vector<test::Enunciado>* set_;
  static std::string error_;
  CarpetaDeTrabajo dir{"kelo-fin-voz"};
  Consola consola;
};
std::vector<test::Enunciado>* FinDeVoz::set_ = nullptr;
std::string FinDeVoz::error_;

// Every utterance, with pauses of up to 0.5 s between its words and with brown, pink or
// fan noise up to 10 dB under the speech: the recording goes on through the pauses and
// ends within 0.9 s of the end of the speech; the file holds the whole speech and 0.3 s
// of the silence after it (counted from where the detector heard the speech end, at most
// 0.1 s after its last loud sample, also in noise), and it is exactly what the last pause
// announced.
TEST_F(FinDeVoz, TerminaTrasLaVozSinCortarlaNiEsperarAlRuido) {
  for (const auto& e : *set_) {
    SCOPED_TRACE(e.nombre);
    consola.limpiar();
    Resultado r = grabar(e);
    EXPECT_EQ(consola.contar("🤫 Silencio detectado, deteniendo grabación."), 1u);
    EXPECT_GT(r.leidas, e.fin_voz) << "cut before the end of the speech";
    EXPECT_LE(static_cast<double>(r.leidas) - static_cast<double>(e.fin_voz), 900 * kMs)
        << "ended " << (static_cast<double>(r.leidas) - static_cast<double>(e.fin_voz)) / kMs << " ms after the speech";
    ASSERT_GE(r.archivo.size(), e.fin_voz) << "the file lost the end of the speech";
    EXPECT_LE(static_cast<double>(r.archivo.size()) - static_cast<double>(e.fin_voz), 400 * kMs);
    size_t distintas = 0;
    for (size_t i = 0; i < e.fin_voz; ++i)
      if (std::abs(static_cast<int>(r.archivo[i]) - e.muestras[i]) > 1) ++distintas;
    EXPECT_EQ(distintas, 0u);
    ASSERT_FALSE(r.pausas.empty());
    EXPECT_EQ(r.pausas.back(), r.archivo) << "the last pause announced other samples than the file's";
    EXPECT_FALSE(r.tras_ultima_pausa_sigue);
    EXPECT_EQ(r.siguen + 1, r.pausas.size());
  }
}

// A press during the pause that ended the speech: the file is what that pause announced
// (the transcription started there stands); a press while speaking keeps everything.
TEST_F(FinDeVoz, ParadaManualDuranteLaPausaOMientrasHabla) {
  const test::Enunciado& e = set_->front();
  Resultado r;
  test::ReproductorMuestras rep(e.muestras);
  AvisosPausa avisos;
  avisos.pausa = [&](const std::vector<int16_t>& pcm) {
    r.pausas.push_back(pcm);
    marcar_fin_grabacion_por_boton();
  };
  avisos.sigue = [&] { ++r.siguen; };
  iniciar_ciclo_grabacion();
  ASSERT_TRUE(_grabar_audio_con([&] { return std::make_unique<FuenteEnunciado>(rep); },
                                [&] { return static_cast<double>(rep.leidas()) / SAMPLE_RATE; }, avisos));
  EXPECT_EQ(consola.contar("🛑 Grabación detenida manualmente por botón."), 1u);
  ASSERT_EQ(r.pausas.size(), 1u);
  EXPECT_EQ(r.siguen, 0u);
  EXPECT_EQ(test_audio::leer_wav(AUDIO_ENTRADA).muestras, std::vector<short>(r.pausas[0].begin(), r.pausas[0].end()));

  test::ReproductorMuestras rep2(e.muestras);
  const size_t a_media_voz = (e.inicio_voz + e.fin_voz) / 2;
  AvisosPausa sin_pausa;
  sin_pausa.pausa = [&](const std::vector<int16_t>&) { ADD_FAILURE() << "a pause in the middle of the speech"; };
  iniciar_ciclo_grabacion();
  ASSERT_TRUE(_grabar_audio_con([&] { return std::make_unique<FuenteEnunciado>(rep2); },
                                [&] {
                                  if (rep2.leidas() >= a_media_voz) marcar_fin_grabacion_por_boton();
                                  return static_cast<double>(rep2.leidas()) / SAMPLE_RATE;
                                },
                                sin_pausa));
  EXPECT_EQ(test_audio::leer_wav(AUDIO_ENTRADA).muestras.size(), rep2.leidas());
}

}  // namespace
}  // namespace kelo::audio_y_volumen
