#pragma once
// The chime of announcements, timers and alarms: an MP3 file played through the audio
// output.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelo::audio_y_volumen {

struct AudioDecodificado {
  long rate = 0;
  int canales = 0;
  std::vector<int16_t> muestras;  // interleaved signed 16-bit
};

// Decodes a whole MP3 file with mpg123. Throws std::runtime_error on failure.
AudioDecodificado decodificar_mp3(const std::filesystem::path& ruta);
// Decodes and plays it on the default output device (through the voice subsystem's playback), returning when it has
// finished. Throws std::runtime_error when it cannot be decoded or played.
void reproducir_mp3(const std::filesystem::path& ruta);
// Plays the program's chime (the resource "timbre.mp3") and returns when it has finished;
// without the file nothing is played, a failure is printed.
void tocar_timbre();

}  // namespace kelo::audio_y_volumen
