// Windows: where the external player lives (beside the program).
#include "platform/medios.h"
#include "util/rutas.h"

namespace kelo::platform {

std::optional<std::filesystem::path> buscar_reproductor_externo() {
  std::filesystem::path p = util::BASE_DIR() / "vlc" / "VLCPortable.exe";
  std::error_code ec;
  if (std::filesystem::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

}  // namespace kelo::platform
