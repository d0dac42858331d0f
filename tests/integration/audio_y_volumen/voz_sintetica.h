#pragma once
// Spanish utterances spoken by espeak-ng, with pauses between their pieces and household
// noise (sox) mixed in at several levels: the test set of the end-of-speech detection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo::test {

struct Enunciado {
  std::string nombre;             // what is said, the pauses and the noise
  std::vector<int16_t> muestras;  // 16 kHz mono: lead-in, speech, then at least 4 s after it
  size_t inicio_voz = 0;          // first sample of the speech
  size_t fin_voz = 0;             // sample just after the speech's last sound
  std::vector<size_t> pausas_ms;  // the pauses inside the speech
};

// The whole set; empty (with `error`) when espeak-ng or sox fail.
std::vector<Enunciado> enunciados_sinteticos(std::string* error = nullptr);

// A source of samples that plays `muestras` and then silence, counting what was read.
class ReproductorMuestras {
 public:
  explicit ReproductorMuestras(const std::vector<int16_t>& muestras) : m_(muestras) {}
  void leer(float* destino, size_t n);
  size_t leidas() const { return pos_; }

 private:
  const std::vector<int16_t>& m_;
  size_t pos_ = 0;
};

}  // namespace kelo::test
