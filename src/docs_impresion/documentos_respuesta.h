#pragma once
// Answer documents in the desktop's download folder, and handing a file to printing.
#include <filesystem>
#include <string>
#include <tuple>

namespace kelo::docs_impresion {

// (text without the commands, create a document, print it). At most one print phrase
// and one document phrase are removed, whatever their capitals; print implies create.
std::tuple<std::string, bool, bool> procesar_comandos_documento(const std::string& texto);

// The desktop's download folder, where a user looks for what was saved for them: the one
// `xdg-user-dir DOWNLOAD` names (a Spanish desktop's ~/Descargas, an English one's
// ~/Downloads); without it, ~/Descargas or ~/Downloads, whichever exists (Descargas first),
// else ~/Downloads.
std::filesystem::path carpeta_descargas();
// The choice itself, from what xdg-user-dir printed ("" when it could not be asked).
std::filesystem::path _elegir_carpeta_descargas(const std::string& xdg_user_dir, const std::filesystem::path& home);

// Writes the answer to <carpeta_descargas()>/<prefijo>YYYYmmdd_HHMMSS.txt (replacing a
// file of that name). The full path, or "" on failure.
std::string guardar_respuesta_en_documento(const std::string& texto_respuesta, const std::string& prefijo = "KELO_");

// Hands the file to the system's printing ("lp FILE"); true when it was accepted.
bool imprimir_archivo(const std::string& ruta_archivo);

}  // namespace kelo::docs_impresion
