#pragma once
// The web answer: an OpenAI response with the web-search tool.
#include <string>

#include "openai/cliente.h"

namespace kelo::internet_utils {

// A failure the user can act on (rejected key, no credit, rate limit, no connection)
// reaches the caller as ErrorOpenAI; any other becomes a fixed sentence.
std::string preguntar_a_kelo_web(const std::string& texto_usuario, const openai::ClienteOpenAI& client);

}  // namespace kelo::internet_utils
