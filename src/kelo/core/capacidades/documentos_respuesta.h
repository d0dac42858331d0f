#pragma once
// Answer documents in Downloads and printing (filled by the answer-documents subsystem).
#include <memory>
#include <string>
#include <tuple>

namespace kelo::core {

// The base class is the absent subsystem: no request asks for a document, none is saved
// and nothing prints.
class DocumentosRespuesta {
 public:
  virtual ~DocumentosRespuesta() = default;
  // (text without the commands, create a document, print it)
  virtual std::tuple<std::string, bool, bool> procesar_comandos_documento(const std::string& texto) {
    return {texto, false, false};
  }
  // The saved document's path, or "" when it could not be saved.
  virtual std::string guardar_respuesta_en_documento(const std::string& texto) { return ""; }
  virtual bool imprimir_archivo(const std::string& ruta) { return false; }
  // How the reply names the folder of a saved document ("Descargas", "Downloads").
  virtual std::string nombre_carpeta(const std::string& ruta) { return "Descargas"; }
};

std::shared_ptr<DocumentosRespuesta> documentos_respuesta();
void instalar_documentos_respuesta(std::shared_ptr<DocumentosRespuesta> d);

}  // namespace kelo::core
