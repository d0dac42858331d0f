#pragma once
namespace kelo::docs_impresion {
// Fills the registry slots procesar_comandos_documento, guardar_respuesta_en_documento
// and imprimir_archivo.
void instalar();
}  // namespace kelo::docs_impresion
