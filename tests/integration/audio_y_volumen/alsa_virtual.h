#pragma once
// Virtual sound devices for tests, through an ALSA configuration (ALSA_CONFIG_PATH):
// a microphone that captures a raw recording made at test time, and an output that
// writes what is played to a file, or to a FIFO drained in real time so that playback
// takes as long as on a real sound card.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace kelo::test {

// Spanish speech spoken by espeak-ng, as raw 16 kHz mono signed 16-bit samples, followed
// by `silencio_s` seconds of silence. Empty (with `error`) when espeak-ng or sox fail.
std::string voz_espeak_raw16k(const std::string& texto, double silencio_s, std::string* error = nullptr);

class AlsaVirtual {
 public:
  // `dir` holds the configuration, the microphone's recording and the output. The
  // microphone says `microfono_raw` (16 kHz mono signed 16-bit), then nothing new.
  // With `tiempo_real` the output is a FIFO read at 48,000 bytes per second (24 kHz mono
  // 16-bit), so that a playback lasts about as long as its sound.
  AlsaVirtual(const std::filesystem::path& dir, const std::string& microfono_raw, bool tiempo_real = false);
  ~AlsaVirtual();
  AlsaVirtual(const AlsaVirtual&) = delete;
  AlsaVirtual& operator=(const AlsaVirtual&) = delete;

  const std::filesystem::path& config() const { return config_; }
  // Points ALSA_CONFIG_PATH of this process at the configuration.
  void activar() const;

  // What was played, raw 24 kHz mono signed 16-bit: everything with `tiempo_real`, else the
  // last playback.
  std::string reproducido() const;
  size_t bytes_reproducidos() const;
  // Waits until at least `n` bytes were played.
  bool esperar_bytes(size_t n, double timeout_s) const;

 private:
  void lector();
  std::filesystem::path config_;
  std::filesystem::path salida_;
  bool tiempo_real_;
  std::atomic<bool> fin_{false};
  int fd_ = -1;
  std::thread hilo_;
  mutable std::mutex m_;
  std::string recibido_;
};

// A configuration without any usable sound device.
std::filesystem::path config_sin_dispositivos();

// A sound system whose start-up never ends: the microphone's device reads a FIFO in `dir`
// that nobody writes to, so opening it (as the audio library does while it looks at the
// devices) blocks. The configuration's path; the FIFO is `dir`/microfono.fifo: opening it
// for writing lets the start-up go on.
std::filesystem::path config_inicio_colgado(const std::filesystem::path& dir);

}  // namespace kelo::test
