#include "audio_y_volumen/deteccion_voz.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "audio_y_volumen/grabacion.h"

namespace kelo::audio_y_volumen {

namespace {

// The detector's first frames, while its noise model settles, say speech on anything.
constexpr size_t kTramasDeAjuste = 10;
// A frame is speech only when its level is at least twice (6 dB over) the room's noise:
// the mean level of the frames the detector calls noise (and of any quieter one), over
// about the last 20 of them. A fan or the street below then holds nothing open.
constexpr double kSobreElSuelo = 2.0;
constexpr double kPasoDelSuelo = 0.05;
constexpr double kBajadaRapida = 0.3;
// Of the last 10 frames, this many must be speech for the newest to count as speech.
constexpr int kVentana = 10;
constexpr int kMinimoEnVentana = 4;

}  // namespace

struct DetectorVoz::Impl {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  webrtc::AudioFrame frame;
  double suelo = -1.0;
  size_t tramas = 0;
};

DetectorVoz::DetectorVoz() : impl_(std::make_unique<Impl>()) {
  impl_->apm.reset(webrtc::AudioProcessing::Create());
  if (!impl_->apm) throw std::runtime_error("no se pudo crear el detector de voz");
  webrtc::VoiceDetection* vd = impl_->apm->voice_detection();
  // The least likely to call noise speech.
  if (vd->Enable(true) != webrtc::AudioProcessing::kNoError ||
      vd->set_likelihood(webrtc::VoiceDetection::kVeryLowLikelihood) != webrtc::AudioProcessing::kNoError ||
      vd->set_frame_size_ms(10) != webrtc::AudioProcessing::kNoError)
    throw std::runtime_error("no se pudo preparar el detector de voz");
}

DetectorVoz::~DetectorVoz() = default;

bool DetectorVoz::trama(const float* muestras) {
  Impl& d = *impl_;
  webrtc::AudioFrame& f = d.frame;
  f.sample_rate_hz_ = SAMPLE_RATE;
  f.num_channels_ = 1;
  f.samples_per_channel_ = TRAMA_VOZ;
  double suma = 0.0;
  for (size_t i = 0; i < TRAMA_VOZ; ++i) {
    float v = muestras[i];
    if (std::isnan(v)) v = 0.0f;
    v = std::clamp(v, -1.0f, 1.0f);
    suma += std::fabs(static_cast<double>(v));
    f.data_[i] = static_cast<int16_t>(v * 32767.0f);
  }
  const double nivel = suma / static_cast<double>(TRAMA_VOZ);
  bool voz =
      d.apm->ProcessStream(&f) == webrtc::AudioProcessing::kNoError && d.apm->voice_detection()->stream_has_voice();
  const double suelo = std::max(d.suelo, 0.0);
  if (d.suelo < 0.0 || (d.tramas < kTramasDeAjuste && nivel < d.suelo)) {
    // The quietest of the first frames: a recording may begin with speech.
    d.suelo = nivel;
  } else if (d.tramas >= kTramasDeAjuste) {
    if (!voz || nivel < d.suelo) d.suelo += kPasoDelSuelo * (nivel - d.suelo);
    // Far under the estimate: it was taken from speech; it comes down quickly.
    if (nivel < 0.5 * d.suelo) d.suelo += kBajadaRapida * (nivel - d.suelo);
  }
  if (d.tramas++ < kTramasDeAjuste) return false;
  return voz && nivel >= UMB_SILENCIO && nivel >= kSobreElSuelo * suelo;
}

void SeguidorVoz::anadir(const float* muestras, size_t n) {
  size_t i = 0;
  if (!resto_.empty()) {
    size_t falta = std::min(TRAMA_VOZ - resto_.size(), n);
    resto_.insert(resto_.end(), muestras, muestras + falta);
    i = falta;
    if (resto_.size() < TRAMA_VOZ) return;
    trama(resto_.data());
    resto_.clear();
  }
  for (; i + TRAMA_VOZ <= n; i += TRAMA_VOZ) trama(muestras + i);
  resto_.assign(muestras + i, muestras + n);
}

void SeguidorVoz::trama(const float* t) {
  const bool voz = detector_.trama(t);
  historia_ = ((historia_ << 1) | (voz ? 1u : 0u)) & ((1u << kVentana) - 1);
  analizadas_ += TRAMA_VOZ;
  ++tramas_;
  if (!voz || std::popcount(historia_) < kMinimoEnVentana) return;
  if (!voz_oida_) {
    voz_oida_ = true;
    // The speech began with the oldest frame of speech in the window.
    const size_t atras = static_cast<size_t>(std::bit_width(historia_)) - 1;
    inicio_voz_ = (tramas_ - 1 - atras) * TRAMA_VOZ;
  }
  fin_voz_ = analizadas_;
}

double segundos_de_voz(const std::vector<int16_t>& pcm) {
  SeguidorVoz s;
  std::vector<float> f(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) f[i] = static_cast<float>(pcm[i]) / 32768.0f;
  s.anadir(f.data(), f.size());
  if (!s.voz_oida()) return 0.0;
  return static_cast<double>(s.fin_voz() - s.inicio_voz()) / SAMPLE_RATE;
}

}  // namespace kelo::audio_y_volumen
