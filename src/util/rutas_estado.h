#pragma once
// The state files and folders under BASE_DIR (util/rutas.h), named once for every library.
#include <string>

namespace kelo::util {

std::string CONFIG_FILE();
std::string MEMORIA_FILE();
std::string RUTA_DOCS();
std::string RUTA_NOTAS();
std::string RUTA_RECORDATORIOS();
std::string RUTA_IMAGENES();
std::string RUTA_INDICE_IMAGENES();

}  // namespace kelo::util
