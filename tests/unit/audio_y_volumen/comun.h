#pragma once
// Helpers shared by the audio tests: WAV files and byte comparisons. The working folder,
// the console lines and whole files come from tests/support.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "support/consola.h"

namespace kelo::test_audio {

struct Wav {
  int frecuencia = 0;
  int canales = 0;
  int formato = 0;
  std::vector<short> muestras;
};

inline Wav leer_wav(const std::filesystem::path& p) {
  Wav w;
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return w;
  w.frecuencia = info.samplerate;
  w.canales = info.channels;
  w.formato = info.format;
  w.muestras.resize(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(f, w.muestras.data(), static_cast<sf_count_t>(w.muestras.size()));
  sf_close(f);
  return w;
}

}  // namespace kelo::test_audio

namespace kelo::test_audio {

// Compares two byte strings, describing the first difference instead of dumping them.
inline ::testing::AssertionResult mismos_bytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                       << i;
}

}  // namespace kelo::test_audio
