/*
 * Builds a 440 Hz test tone as raw samples, as WAV files and in compressed formats. The raw and
 * WAV functions compute the samples in memory, and a header written byte by byte goes in front
 * where one is needed. The compressed formats instead come from an ffmpeg process that generates
 * its own tone and returns the encoded bytes on its standard output. Those results stay in a
 * mutex-guarded cache for the life of the process.
 */
#include "fakes/audio.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>

#include "util/proceso.h"
#include "util/rutas.h"

namespace kelo::fakes {
namespace {

// Low byte first, whatever the byte order of the host: 0x1234 is appended as 34 12.
void le16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void le32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The cast to uint16_t keeps the two's complement bits of negative samples, so -2 becomes 0xFFFE
// and is stored as FE FF.
std::string muestras(double seconds, int rate) {
  size_t n = static_cast<size_t>(std::lround(seconds * rate));
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / rate;
    le16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(3000.0 * std::sin(2 * M_PI * 440.0 * t)))));
  }
  return out;
}

std::string cabecera_wav(int rate, uint32_t riff, uint32_t data) {
  std::string h = "RIFF";
  le32(h, riff);
  h += "WAVEfmt ";
  le32(h, 16);
  le16(h, 1);  // PCM
  le16(h, 1);  // mono
  le32(h, static_cast<uint32_t>(rate));
  le32(h, static_cast<uint32_t>(rate * 2));
  le16(h, 2);
  le16(h, 16);
  h += "data";
  le32(h, data);
  return h;
}

}  // namespace

std::string pcm_24k(double seconds) { return muestras(seconds, 24000); }

std::string wav_streamed_24k(double seconds) {
  return cabecera_wav(24000, 0xFFFFFFFFu, 0xFFFFFFFFu) + pcm_24k(seconds);
}

// Byte rate and block size grow with the channels: 24000 Hz stereo gives 96000 and 4. Each
// two-byte mono sample is then repeated once per channel to form interleaved frames.
std::string wav_streamed(double seconds, int rate, int channels) {
  std::string h = "RIFF";
  le32(h, 0xFFFFFFFFu);
  h += "WAVEfmt ";
  le32(h, 16);
  le16(h, 1);  // PCM
  le16(h, static_cast<uint16_t>(channels));
  le32(h, static_cast<uint32_t>(rate));
  le32(h, static_cast<uint32_t>(rate * channels * 2));
  le16(h, static_cast<uint16_t>(channels * 2));
  le16(h, 16);
  h += "data";
  le32(h, 0xFFFFFFFFu);
  const std::string mono = muestras(seconds, rate);
  std::string out;
  out.reserve(h.size() + mono.size() * static_cast<size_t>(channels));
  out += h;
  for (size_t i = 0; i + 1 < mono.size(); i += 2)
    for (int c = 0; c < channels; ++c) out.append(mono, i, 2);
  return out;
}

std::string wav_16k(double seconds) {
  std::string d = muestras(seconds, 16000);
  // The RIFF size leaves out its own first 8 bytes, hence 36 of the 44 header bytes plus the data:
  // one second is 32000 bytes of data and a RIFF size of 32036.
  return cabecera_wav(16000, static_cast<uint32_t>(36 + d.size()), static_cast<uint32_t>(d.size())) + d;
}

std::optional<std::string> encoded_tone(const std::string& format, double seconds, std::string* error) {
  static std::mutex mtx;
  static std::map<std::pair<std::string, long>, std::string> cache;
  // Length is rounded to tenths for both the cache key and the encoder, so 0.25 s yields a 0.3 s
  // tone.
  long decimas = std::lround(seconds * 10);
  {
    std::lock_guard<std::mutex> lk(mtx);
    if (auto it = cache.find({format, decimas}); it != cache.end()) return it->second;
  }
  std::vector<std::string> codec;
  if (format == "mp3") {
    codec = {"-c:a", "libmp3lame", "-b:a", "32k", "-f", "mp3"};
  } else if (format == "opus") {
    codec = {"-c:a", "libopus", "-b:a", "24k", "-f", "ogg"};
  } else if (format == "aac") {
    codec = {"-c:a", "aac", "-b:a", "32k", "-f", "adts"};
  } else if (format == "flac") {
    codec = {"-c:a", "flac", "-f", "flac"};
  } else {
    if (error) *error = "unknown format " + format;
    return std::nullopt;
  }
  auto ffmpeg = kelo::util::buscar_en_path("ffmpeg");
  if (!ffmpeg) {
    if (error) *error = "ffmpeg not found on PATH";
    return std::nullopt;
  }
  std::vector<std::string> argv = {ffmpeg->string(),
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-nostdin",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:sample_rate=24000:duration=" + std::to_string(decimas / 10.0),
                                   "-ac",
                                   "1",
                                   "-ar",
                                   "24000"};
  // ffmpeg applies options to the next file named, so the codec must sit between the input and
  // pipe:1.
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back("pipe:1");
  kelo::util::OpcionesProceso op;
  op.timeout_s = 30;
  auto r = kelo::util::ejecutar_proceso(argv, op);
  if (!r.exito() || r.salida.empty()) {
    if (error) *error = r.error.empty() ? r.errores : r.error;
    return std::nullopt;
  }
  // The lock is not held while ffmpeg runs, so two threads may encode the same tone and the later
  // result replaces the earlier. Failures return before this point and are tried again on the next
  // call.
  std::lock_guard<std::mutex> lk(mtx);
  cache[{format, decimas}] = r.salida;
  return r.salida;
}

}  // namespace kelo::fakes
