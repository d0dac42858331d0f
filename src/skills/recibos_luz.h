#pragma once
// Reading electricity bills from photos with an OpenAI vision model.
#include <optional>
#include <string>

#include "openai/cliente.h"
#include "skills/recibo_luz.h"

namespace kelo::skills {

extern const char* const PROMPT_RECIBO_LUZ;

// The record from the model's answer text, or absent ("null", no braces, bad JSON, a
// field of the wrong kind).
std::optional<ReciboLuz> _interpretar_respuesta_recibo(const std::string& salida);

// Asks the vision model; absent when the photo is not a bill or the answer is not a
// valid record. A failed request throws (openai::ErrorOpenAI).
std::optional<ReciboLuz> analizar_imagen_recibo(const std::string& image_bytes, const openai::ClienteOpenAI& client);
// Reads and, for a bill, stores it (image and note). Storage failures throw.
std::optional<ReciboLuz> procesar_recibo_luz(const std::string& image_bytes, const openai::ClienteOpenAI& client);
// The six-line summary sent to the user.
std::string formatear_respuesta_recibo(const ReciboLuz& data);

}  // namespace kelo::skills
