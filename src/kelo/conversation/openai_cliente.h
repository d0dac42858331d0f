#pragma once
// The OpenAI client lives below the core, in openai/cliente.h; the conversation's code and
// the features above it keep knowing its names as kelo::conversation::.
#include "openai/cliente.h"

namespace kelo::conversation {
using namespace kelo::openai;
}  // namespace kelo::conversation
