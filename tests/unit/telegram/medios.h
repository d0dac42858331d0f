#pragma once
// Media made at test time with the real programs: JPEG photos (ffmpeg), Spanish voice
// notes (espeak-ng, then ffmpeg to Ogg/Opus) and MP3 audio.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "util/proceso.h"

namespace kelo::test_tg {

inline bool ejecutar(const std::vector<std::string>& argv) { return util::ejecutar_proceso(argv).exito(); }

// A small JPEG of one colour.
inline std::string jpeg(const std::string& color = "blue") {
  test::CarpetaTemporal dir("kelo-jpeg");
  auto salida = dir.ruta() / "foto.jpg";
  if (!ejecutar({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=" + color + ":s=96x64",
                 "-frames:v", "1", salida.string()}))
    return "";
  return test::leer(salida);
}

// Spanish speech of `texto` as an Ogg/Opus voice note (what Telegram delivers).
inline std::string nota_de_voz(const std::string& texto, const std::string& formato = "ogg") {
  test::CarpetaTemporal dir("kelo-voz");
  auto wav = dir.ruta() / "voz.wav";
  if (!ejecutar({"espeak-ng", "-v", "es", "-w", wav.string(), texto})) return "";
  auto salida = dir.ruta() / ("voz." + formato);
  std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-y", "-i", wav.string()};
  if (formato == "ogg") argv.insert(argv.end(), {"-c:a", "libopus", "-b:a", "24k"});
  argv.push_back(salida.string());
  if (!ejecutar(argv)) return "";
  return test::leer(salida);
}

// Sample rate and channel count of a canonical WAV header.
inline std::pair<uint32_t, uint16_t> formato_wav(const std::string& wav) {
  if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0) return {0, 0};
  auto u16 = [&](size_t i) {
    return static_cast<uint16_t>(static_cast<unsigned char>(wav[i]) | (static_cast<unsigned char>(wav[i + 1]) << 8));
  };
  uint32_t rate = u16(24) | (static_cast<uint32_t>(u16(26)) << 16);
  return {rate, u16(22)};
}

}  // namespace kelo::test_tg
