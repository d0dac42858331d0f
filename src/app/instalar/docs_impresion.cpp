/*
 * Plugs answer documents and printing into the core: instalar hands over one adapter object whose
 * calls go to the free functions of docs_impresion.
 */
#include "app/instalar/docs_impresion.h"

#include <filesystem>
#include <memory>

#include "docs_impresion/documentos_respuesta.h"
#include "kelo/core/capacidades/documentos_respuesta.h"

namespace kelo::docs_impresion {

namespace {

class DocumentosEnDescargas : public core::DocumentosRespuesta {
 public:
  std::tuple<std::string, bool, bool> procesar_comandos_documento(const std::string& texto) override {
    // The namespace qualifier matters: the bare name would find this member and call itself
    // forever.
    return docs_impresion::procesar_comandos_documento(texto);
  }
  std::string guardar_respuesta_en_documento(const std::string& texto) override {
    return docs_impresion::guardar_respuesta_en_documento(texto);
  }
  bool imprimir_archivo(const std::string& ruta) override { return docs_impresion::imprimir_archivo(ruta); }
  // Gives the last folder of the path: "/a/Descargas/x.pdf" gives "Descargas", and a bare "x.pdf"
  // gives an empty string.
  std::string nombre_carpeta(const std::string& ruta) override {
    return std::filesystem::path(ruta).parent_path().filename().string();
  }
};

}  // namespace

void instalar() { core::instalar_documentos_respuesta(std::make_shared<DocumentosEnDescargas>()); }

}  // namespace kelo::docs_impresion
