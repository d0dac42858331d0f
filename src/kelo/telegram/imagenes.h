#pragma once
// Photos received by the bot: electricity bills are read into a record, every other
// photo is saved under `imagenes` with its caption and listed in imagenes_kelo.json.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelo/conversation/openai_cliente.h"
#include "util/json_archivo.h"

namespace kelo::telegram {

std::filesystem::path get_ruta_imagenes();
std::filesystem::path get_ruta_indice_imagenes();
// The index entries; empty when the file is missing, unreadable or not an array.
util::json _cargar_indice_imagenes();
void _guardar_indice_imagenes(const util::json& indice);

// Handles a photo message: the reply, or absent when it holds no downloadable photo.
std::optional<std::string> guardar_imagen_telegram(const util::json& msg, const conversation::ClienteOpenAI& client);

// The search words of a request (lower case, commas and periods split, stop words and
// words of up to 2 characters dropped).
std::vector<std::string> _palabras_busqueda_imagenes(const std::string& texto);
// The index entries whose description contains one of the words, in index order.
std::vector<util::json> buscar_imagenes_relacionadas(const std::string& texto_busqueda);

}  // namespace kelo::telegram
