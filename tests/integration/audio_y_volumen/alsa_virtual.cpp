/*
 * Gives tests a fake sound card made of plain files, so that audio code runs with no hardware.
 * Speech is synthesised by external programs, converted to the sample format of the virtual
 * microphone and written beside an ALSA configuration filled in from a template. That
 * configuration takes effect only once its path is put in the environment. Playback ends in a file
 * read on demand, or in a FIFO that a background thread drains at a fixed rate into a buffer
 * guarded by a mutex.
 */
#include "integration/audio_y_volumen/alsa_virtual.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "util/proceso.h"
#include "util/texto.h"

namespace kelo::test {
namespace fs = std::filesystem;

namespace {

fs::path fixtures() { return fs::path(KELO_SOURCE_DIR) / "tests" / "fixtures" / "alsa"; }

}  // namespace

std::string voz_espeak_raw16k(const std::string& texto, double silencio_s, std::string* error) {
  CarpetaTemporal dir("kelo-espeak");
  fs::path wav = dir / "voz.wav";
  fs::path raw = dir / "voz.raw";
  std::string out;
  auto e = util::ejecutar_proceso({"espeak-ng", "-v", "es", "-w", wav.string(), texto});
  if (!e.exito()) {
    if (error) *error = "espeak-ng: " + e.error + e.errores;
  } else {
    std::ostringstream pad;
    pad << silencio_s;
    // The pad effect takes the silence before and after: none in front, `silencio_s` seconds
    // behind.
    auto s = util::ejecutar_proceso({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                     "-t", "raw", raw.string(), "pad", "0", pad.str()});
    if (!s.exito()) {
      if (error) *error = "sox: " + s.error + s.errores;
    } else {
      out = leer(raw);
    }
  }
  return out;
}

AlsaVirtual::AlsaVirtual(const fs::path& dir, const std::string& microfono_raw, bool tiempo_real)
    : tiempo_real_(tiempo_real) {
  fs::create_directories(dir);
  fs::path mic = dir / "microfono.raw";
  // 16-bit samples to the 32-bit floats the device delivers.
  std::string flotantes;
  flotantes.reserve(microfono_raw.size() * 2);
  // Low byte first; an odd byte at the end is dropped. Bytes 00 40 give 16384, stored as 0.5.
  for (size_t i = 0; i + 1 < microfono_raw.size(); i += 2) {
    int16_t v = static_cast<int16_t>(static_cast<uint8_t>(microfono_raw[i]) |
                                     (static_cast<uint8_t>(microfono_raw[i + 1]) << 8));
    float f = static_cast<float>(v) / 32768.0f;
    flotantes.append(reinterpret_cast<const char*>(&f), sizeof f);
  }
  escribir(mic, flotantes);
  salida_ = dir / (tiempo_real ? "salida.fifo" : "salida.raw");
  if (tiempo_real) {
    // mkfifo fails on an existing path, so a FIFO left in `dir` goes first.
    fs::remove(salida_);
    if (::mkfifo(salida_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // Read and write ends held here: the device's open never blocks and a closed
    // playback is no end of file.
    fd_ = ::open(salida_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open fifo");
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    // Started only after fd_ is open, since the thread reads from it at once.
    hilo_ = std::thread([this] { lector(); });
  }
  std::string conf = leer(fixtures() / "virtual.conf.in");
  conf = util::reemplazar_todo(conf, "@SALIDA@", salida_.string());
  conf = util::reemplazar_todo(conf, "@MICROFONO@", mic.string());
  config_ = dir / "asound.conf";
  escribir(config_, conf);
}

// The order matters: the thread uses fd_ until it has been joined, so the descriptor is closed
// last. The flag is seen within about one 10 ms step.
AlsaVirtual::~AlsaVirtual() {
  fin_ = true;
  if (hilo_.joinable()) hilo_.join();
  if (fd_ >= 0) ::close(fd_);
}

void AlsaVirtual::activar() const { ::setenv("ALSA_CONFIG_PATH", config_.c_str(), 1); }

void AlsaVirtual::lector() {
  // 48,000 bytes per second, in 10 ms steps; an idle device gathers no credit.
  using reloj = std::chrono::steady_clock;
  constexpr double kBytesPorSegundo = 48000.0;
  double credito = 0;
  auto anterior = reloj::now();
  char buf[4096];
  while (!fin_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto ahora = reloj::now();
    // Credit follows the time really elapsed, so a late wake-up is made up for in the next read.
    credito += std::chrono::duration<double>(ahora - anterior).count() * kBytesPorSegundo;
    anterior = ahora;
    // Whole 16-bit samples only: a credit of 481.7 asks for 480 bytes and keeps 1.7 for later.
    size_t pedir = std::min(sizeof buf, static_cast<size_t>(credito)) & ~static_cast<size_t>(1);
    if (pedir == 0) continue;
    ssize_t n = ::read(fd_, buf, pedir);
    if (n > 0) {
      credito -= static_cast<double>(n);
      std::lock_guard<std::mutex> lk(m_);
      recibido_.append(buf, static_cast<size_t>(n));
    } else {
      // Nothing was waiting. Keeping at most 10 ms of credit stops the sound after a long pause
      // from being swallowed in one burst.
      credito = std::min(credito, 480.0);
    }
  }
}

std::string AlsaVirtual::reproducido() const {
  if (!tiempo_real_) return leer(salida_);
  std::lock_guard<std::mutex> lk(m_);
  return recibido_;
}

size_t AlsaVirtual::bytes_reproducidos() const {
  if (!tiempo_real_) {
    std::error_code ec;
    auto n = fs::file_size(salida_, ec);
    // Before the first playback the file may not exist, which counts as 0 bytes.
    return ec ? 0 : static_cast<size_t>(n);
  }
  std::lock_guard<std::mutex> lk(m_);
  return recibido_.size();
}

bool AlsaVirtual::esperar_bytes(size_t n, double timeout_s) const {
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  while (std::chrono::steady_clock::now() < limite) {
    if (bytes_reproducidos() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last look, for bytes that came during the final sleep or when the timeout is zero.
  return bytes_reproducidos() >= n;
}

fs::path config_sin_dispositivos() { return fixtures() / "sin_dispositivos.conf"; }

// Unlike the output FIFO above, this one is left with no writer, which is what makes opening it
// for reading block. Playback goes to a null device, so only capture hangs.
fs::path config_inicio_colgado(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path fifo = dir / "microfono.fifo";
  std::error_code ec;
  fs::remove(fifo, ec);
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo.string());
  const fs::path conf = dir / "colgado.conf";
  escribir(conf,
           "pcm.!default {\n  type asym\n  playback.pcm { type null }\n  capture.pcm \"kelo_microfono_colgado\"\n}\n"
           "pcm.kelo_microfono_colgado {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n"
           "  infile \"" +
               fifo.string() +
               "\"\n  format \"raw\"\n}\n"
               "ctl.!default { type null }\n");
  return conf;
}

}  // namespace kelo::test
