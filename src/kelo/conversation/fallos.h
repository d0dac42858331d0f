#pragma once
// The sentence for each kind of OpenAI failure lives below the core, in openai/fallos.h;
// the conversation's code and the features above it keep knowing its names as
// kelo::conversation::.
#include "kelo/conversation/openai_cliente.h"
#include "openai/fallos.h"
