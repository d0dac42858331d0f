#pragma once
// Cuts an answer that arrives piece by piece into what can be spoken as soon as it is
// complete: first a clause (up to the first comma, colon or sentence end after at least
// 4 words, or the first 12 words), then sentence by sentence. A mark counts once a blank
// follows it, so "3.5" or "1,5" are never cut. The pieces, joined, give back the text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::respuesta {

class TroceadorFrases {
 public:
  // Adds text; the pieces that became complete with it, in order.
  std::vector<std::string> agregar(std::string_view texto);
  // The text is over: whatever was not given yet (may be blank).
  std::string resto();

 private:
  std::optional<std::string> siguiente();
  std::string pendiente_;
  bool primera_ = true;
};

}  // namespace kelo::respuesta
