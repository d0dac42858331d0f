#pragma once
// The web answer: an OpenAI response with the web-search tool.
#include <string>

#include "kelo/conversation/openai_cliente.h"

namespace kelo::internet_utils {

// Never fails towards the caller: failures become fixed sentences.
std::string preguntar_a_kelo_web(const std::string& texto_usuario, const conversation::ClienteOpenAI& client);

}  // namespace kelo::internet_utils
