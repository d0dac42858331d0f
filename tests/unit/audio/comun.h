/*
 * Gives a test a throwaway current directory and reads back what the code under test logged and
 * wrote. DirectorioDePrueba and Consola work by scope: their constructors change the process's
 * current directory and log observer, and their destructors undo it, so two live objects of one
 * kind would disturb each other. The free functions then load, write, decode or compare the files
 * left in that directory.
 */
#pragma once
// Helpers shared by the audio tests: a private working directory and the console lines.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "util/log.h"

namespace kelo::test_audio {

// Runs the test in a fresh current directory (the audio files are relative paths).
class DirectorioDePrueba {
 public:
  DirectorioDePrueba() {
    // mkdtemp fills in the X's in place, so this must be a writable array.
    char plantilla[] = "/tmp/kelo-audio-XXXXXX";
    dir_ = ::mkdtemp(plantilla);
    anterior_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~DirectorioDePrueba() {
    // Leave the directory before deleting it, or the process would stand in a removed one.
    std::filesystem::current_path(anterior_);
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& ruta() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path anterior_;
};

// Collects every console line while alive.
class Consola {
 public:
  Consola() {
    util::fijar_observador_log([this](const std::string& l) {
      std::lock_guard<std::mutex> lk(m_);
      lineas_.push_back(l);
    });
  }
  ~Consola() { util::fijar_observador_log({}); }
  std::vector<std::string> lineas() const {
    std::lock_guard<std::mutex> lk(m_);
    return lineas_;
  }
  size_t contar(const std::string& parte) const {
    size_t n = 0;
    // lineas() returns a copy, so the search runs without the lock. A line counts once however
    // often it holds the text.
    for (const auto& l : lineas())
      if (l.find(parte) != std::string::npos) ++n;
    return n;
  }
  void limpiar() {
    std::lock_guard<std::mutex> lk(m_);
    lineas_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lineas_;
};

inline std::string leer_archivo(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void escribir_archivo(const std::filesystem::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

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
  // A file that cannot be opened gives zeros and no samples.
  if (!f) return w;
  w.frecuencia = info.samplerate;
  w.canales = info.channels;
  w.formato = info.format;
  // A frame holds one sample per channel: 100 stereo frames need 200 shorts.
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
