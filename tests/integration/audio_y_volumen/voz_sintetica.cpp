/*
 * Speaks seven Spanish sentences with espeak-ng, piece by piece, and renders each under five noise
 * conditions, giving 35 labelled recordings. A clean base is assembled first for each sentence,
 * with its silences and the speech bounds in samples; each condition then copies that base and
 * adds sox noise scaled to the speech level. A failure of either tool discards the whole set. A
 * separate reader hands samples out as floats, block by block.
 */
#include "integration/audio_y_volumen/voz_sintetica.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "integration/audio_y_volumen/alsa_virtual.h"
#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "util/proceso.h"

namespace kelo::test {
namespace {

constexpr size_t kHz = 16;  // samples per millisecond

// Joins byte pairs low byte first; an odd trailing byte is dropped.
std::vector<int16_t> a_muestras(const std::string& raw) {
  std::vector<int16_t> v(raw.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  return v;
}

// A sample this loud is sound of the speech (about -34 dBFS): espeak-ng leaves silence
// around what it says, which is cut off so that the pauses are the ones asked for.
bool audible(int16_t v) { return std::abs(static_cast<int>(v)) >= 650; }

struct Pieza {
  std::string texto;
  size_t pausa_ms = 0;  // after this piece
};

struct Ruido {
  std::string nombre;
  std::vector<std::string> efecto;  // sox synth arguments and effects
  double snr_db = 0;                // 0: no noise
};

// Covers the half-open range [desde, hasta); an empty one gives 0, because the divisor is at least
// 1.
double rms(const std::vector<int16_t>& v, size_t desde, size_t hasta) {
  double s = 0;
  for (size_t i = desde; i < hasta; ++i) s += static_cast<double>(v[i]) * v[i];
  return std::sqrt(s / static_cast<double>(std::max<size_t>(1, hasta - desde)));
}

}  // namespace

// The position keeps advancing through the silence after the end, so leidas() can exceed the
// number of stored samples. The samples are held by reference and must outlive the reader.
void ReproductorMuestras::leer(float* destino, size_t n) {
  for (size_t i = 0; i < n; ++i, ++pos_) destino[i] = pos_ < m_.size() ? static_cast<float>(m_[pos_]) / 32768.0f : 0.0f;
}

std::vector<Enunciado> enunciados_sinteticos(std::string* error) {
  const std::vector<std::vector<Pieza>> frases = {
      {{"enciende la luz de la cocina"}},
      {{"qué hora es"}},
      {{"pon música", 500}, {"de los beatles"}},
      {{"recuérdame mañana", 400}, {"llamar al médico", 250}, {"a las diez"}},
      {{"cuál es la capital", 450}, {"de Francia"}},
      {{"busca la clave", 350}, {"cuatro cinco seis siete"}},
      {{"hola kelo", 150}, {"qué hora es"}},  // said the moment the recording starts
  };
  const std::vector<Ruido> ruidos = {
      {"sin ruido", {}, 0},
      {"ruido marrón a 20 dB", {"synth", "brownnoise"}, 20},
      {"ruido rosa a 15 dB", {"synth", "pinknoise"}, 15},
      {"ventilador a 15 dB", {"synth", "pinknoise", "lowpass", "900", "tremolo", "30", "15"}, 15},
      {"ruido marrón a 10 dB", {"synth", "brownnoise"}, 10},
  };
  CarpetaTemporal dir("kelo-voz-sintetica");
  std::vector<Enunciado> out;
  // Must iterate by reference: the last sentence is recognised below by its address.
  for (const auto& frase : frases) {
    Enunciado base;
    std::vector<int16_t>& m = base.muestras;
    // 0.6 s before the speech, but for the last one
    m.assign(&frase == &frases.back() ? 0 : 600 * kHz, 0);
    base.inicio_voz = m.size();
    for (size_t p = 0; p < frase.size(); ++p) {
      std::string e;
      auto voz = a_muestras(voz_espeak_raw16k(frase[p].texto, 0.0, &e));
      if (voz.empty()) {
        if (error) *error = e;
        return {};
      }
      auto ini = std::find_if(voz.begin(), voz.end(), audible);
      // base() turns the reverse iterator into one past the last audible sample, so the insert
      // includes that sample.
      auto fin = std::find_if(voz.rbegin(), voz.rend(), audible).base();
      m.insert(m.end(), ini, fin);
      base.nombre += (p ? " | " : "") + frase[p].texto;
      if (frase[p].pausa_ms) {
        // A pause of 500 ms adds 500 * 16 = 8000 zero samples.
        m.insert(m.end(), frase[p].pausa_ms * kHz, 0);
        base.pausas_ms.push_back(frase[p].pausa_ms);
        base.nombre += " | " + std::to_string(frase[p].pausa_ms) + " ms";
      }
    }
    // Marks the last sound only because no sentence's final piece has a pause.
    base.fin_voz = m.size();
    m.insert(m.end(), 4500 * kHz, 0);  // 4.5 s after it
    const double rms_voz = rms(m, base.inicio_voz, base.fin_voz);
    for (const auto& r : ruidos) {
      Enunciado en = base;
      en.nombre += ", " + r.nombre;
      if (r.snr_db > 0) {
        std::ostringstream dur;
        // The extra 0.1 s keeps the noise from coming out shorter than the recording, which is
        // rejected below.
        dur << static_cast<double>(m.size()) / 16000.0 + 0.1;
        const std::string raw = (dir / "ruido.raw").string();
        std::vector<std::string> argv = {
            "sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw};
        // sox expects the duration right after "synth", so the effect list is split around it.
        argv.push_back(r.efecto[0]);
        argv.push_back(dur.str());
        argv.insert(argv.end(), r.efecto.begin() + 1, r.efecto.end());
        argv.insert(argv.end(), {"vol", "0.3"});
        auto s = util::ejecutar_proceso(argv);
        auto ruido = a_muestras(leer(raw));
        if (!s.exito() || ruido.size() < m.size()) {
          if (error) *error = "sox: " + s.error + s.errores;
          return {};
        }
        // At 20 dB the noise ends up at a tenth of the speech RMS, whatever level sox produced.
        const double escala = rms_voz / std::pow(10.0, r.snr_db / 20.0) / rms(ruido, 0, m.size());
        for (size_t i = 0; i < m.size(); ++i) {
          double v = en.muestras[i] + escala * ruido[i];
          // Clamped before the cast, since converting an out-of-range double is undefined.
          en.muestras[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
      }
      out.push_back(std::move(en));
    }
  }
  return out;
}

}  // namespace kelo::test
