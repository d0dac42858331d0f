#pragma once
// The general answer and the lack-of-current-data test.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/conversation/openai_cliente.h"
#include "util/json_archivo.h"

namespace kelo::conversation {

inline constexpr size_t VENTANA_HISTORIAL = 16;

// System prompt of the general answer for a formatted memory paragraph.
std::string prompt_sistema_general(const std::string& memoria_formateada);
// Answers from the general model with the last 16 history entries and the memory.
// Failures of the chat service reach the caller (ErrorOpenAI).
std::string preguntar_a_kelo_general(const std::string& texto_usuario, const std::vector<MensajeChat>& historial,
                                     const util::json& memoria_obj, const ClienteOpenAI& client);
// The same answer streamed: each piece goes to `por_trozo` as it arrives (see
// ClienteOpenAI::chat_completion_en_flujo); the whole text comes back trimmed.
ClienteOpenAI::FlujoChat preguntar_a_kelo_general_en_flujo(const std::string& texto_usuario,
                                                           const std::vector<MensajeChat>& historial,
                                                           const util::json& memoria_obj, const ClienteOpenAI& client,
                                                           const std::function<bool(std::string_view)>& por_trozo,
                                                           const std::function<bool()>& cancelar = {});
// True when an answer admits that it lacks current data.
bool respuesta_indica_sin_internet(const std::string& respuesta);

}  // namespace kelo::conversation
