/*
 * Fails at once for every tone, with a fixed message.
 */
#include "platform/pitido.h"

namespace kelo::platform {

bool pitido_sistema(int, int, std::string* error) {
  if (error) *error = "sin pitido del sistema";
  return false;
}

}  // namespace kelo::platform
