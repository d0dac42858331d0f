#pragma once
// Answer documents in the user's Downloads folder, and handing a file to printing.
#include <string>
#include <tuple>

namespace kelo::docs_impresion {

// (text without the commands, create a document, print it). At most one print phrase
// and one document phrase are removed, whatever their capitals; print implies create.
std::tuple<std::string, bool, bool> procesar_comandos_documento(const std::string& texto);

// Writes the answer to ~/Downloads/<prefijo>YYYYmmdd_HHMMSS.txt (replacing a file of
// that name). The full path, or "" on failure.
std::string guardar_respuesta_en_documento(const std::string& texto_respuesta, const std::string& prefijo = "KELO_");

// Hands the file to the system's printing ("lp FILE"); true when it was accepted.
bool imprimir_archivo(const std::string& ruta_archivo);

}  // namespace kelo::docs_impresion
