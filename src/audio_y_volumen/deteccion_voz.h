#pragma once
// Where the speech is in 16 kHz mono audio: WebRTC's voice-activity detector on 10 ms
// frames, kept from firing on steady room noise by a level gate over the noise floor, and
// a follower that tells when speech was first heard and where it last ended.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelo::audio_y_volumen {

// Samples of one detector frame (10 ms at 16 kHz).
inline constexpr size_t TRAMA_VOZ = 160;

// One 10 ms frame at a time: does it hold speech? Each instance keeps its own noise model,
// so one follows one recording.
class DetectorVoz {
 public:
  // Throws std::runtime_error when the detector cannot be created.
  DetectorVoz();
  ~DetectorVoz();
  DetectorVoz(const DetectorVoz&) = delete;
  DetectorVoz& operator=(const DetectorVoz&) = delete;

  // `muestras`: TRAMA_VOZ floats in -1..1.
  bool trama(const float* muestras);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Follows a recording as it grows. A frame counts as speech once most of the frames
// around it do (a lone click or a breath of noise is not speech); the speech has been
// heard from the first such frame on.
class SeguidorVoz {
 public:
  SeguidorVoz() = default;
  // Any number of samples; a partial frame waits for the rest.
  void anadir(const float* muestras, size_t n);
  bool voz_oida() const { return voz_oida_; }
  // Sample index just after the last frame of speech (0 before any).
  size_t fin_voz() const { return fin_voz_; }
  // Index of the first frame of speech.
  size_t inicio_voz() const { return inicio_voz_; }
  // Samples analysed since the speech last ended (0 before any speech).
  size_t silencio_tras_voz() const { return voz_oida_ ? analizadas_ - fin_voz_ : 0; }

 private:
  void trama(const float* t);
  DetectorVoz detector_;
  std::vector<float> resto_;
  uint32_t historia_ = 0;  // one bit per recent frame, newest lowest
  size_t tramas_ = 0;
  size_t analizadas_ = 0;
  bool voz_oida_ = false;
  size_t inicio_voz_ = 0;
  size_t fin_voz_ = 0;
};

// Seconds from the first to the end of the last speech in a whole recording (0 without
// speech).
double segundos_de_voz(const std::vector<int16_t>& pcm);

}  // namespace kelo::audio_y_volumen
