/*
 * Builds the state paths from BASE_DIR() afresh on each call, so the first use may create and
 * sweep the data folder, and a later fijar_base_dir shows in the next result.
 */
#include "util/rutas_estado.h"

#include "util/rutas.h"

namespace kelo::util {

std::string CONFIG_FILE() { return (BASE_DIR() / "config.json").string(); }
std::string MEMORIA_FILE() { return (BASE_DIR() / "memoria_kelo.json").string(); }
std::string RUTA_DOCS() { return (BASE_DIR() / "documentos").string(); }
std::string RUTA_NOTAS() { return (BASE_DIR() / "documentos" / "notas_kelo.txt").string(); }
std::string RUTA_RECORDATORIOS() { return (BASE_DIR() / "recordatorios_kelo.json").string(); }
std::string RUTA_IMAGENES() { return (BASE_DIR() / "imagenes").string(); }
std::string RUTA_INDICE_IMAGENES() { return (BASE_DIR() / "imagenes" / "imagenes_kelo.json").string(); }

}  // namespace kelo::util
