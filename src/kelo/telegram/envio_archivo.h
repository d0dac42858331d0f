#pragma once
// Sending one of the user's documents over Telegram by its description
// ("mándame la constancia en pdf").
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo::telegram {

// Bare names of the valid documents of `documentos`, in the document index's listing
// order; empty when the folder cannot be read.
std::vector<std::string> _listar_documentos_validos();

std::string _extraer_objetivo_archivo(const std::string& t_norm);
std::vector<std::string> _tokenizar_busqueda_archivo(const std::string& texto);
// (the chosen file, no options), (absent, up to 5 equally good options) or (absent, none).
std::pair<std::optional<std::string>, std::vector<std::string>> _resolver_archivo_por_texto(
    const std::string& texto_busqueda, const std::vector<std::string>& archivos);

// The reply, or absent when the text is not a file request. Without a chat the file goes
// to the owner's chat.
std::optional<std::string> manejar_envio_archivo(const std::string& texto_original,
                                                 const std::optional<std::string>& chat_id);

}  // namespace kelo::telegram
