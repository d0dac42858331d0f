// The program's chime: the MP3 the build makes decodes to about a second and a half of
// mono sound; a missing file is an error.
#include "audio_y_volumen/timbre.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace kelo::audio_y_volumen {
namespace {

TEST(Timbre, ElTimbreDelProgramaSeDecodifica) {
  auto a = decodificar_mp3(std::filesystem::path(KELO_BINARY_DIR) / "timbre.mp3");
  EXPECT_EQ(a.canales, 1);
  EXPECT_GT(a.rate, 0);
  double segundos = static_cast<double>(a.muestras.size()) / a.rate;
  EXPECT_GT(segundos, 1.0);
  EXPECT_LT(segundos, 3.0);
  EXPECT_THROW(decodificar_mp3(std::filesystem::path(KELO_BINARY_DIR) / "no_existe.mp3"), std::runtime_error);
}

}  // namespace
}  // namespace kelo::audio_y_volumen
