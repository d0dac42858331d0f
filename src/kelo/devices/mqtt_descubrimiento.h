#pragma once
// Home Assistant's MQTT discovery: the retained configs that make Kelo a device with its
// entities (state, last reply, transcript, command), and the identifier Home Assistant
// knows this installation by.
#include <string>
#include <utility>
#include <vector>

namespace kelo::devices {

// The file in the state folder that keeps the identifier Home Assistant knows Kelo by.
inline constexpr const char* ARCHIVO_ID_DISPOSITIVO = "kelo_id_dispositivo.txt";
// Where the configs go unless KELO_HA_PREFIX says otherwise.
inline constexpr const char* PREFIJO_HA_POR_DEFECTO = "homeassistant";

// The identifier kept in the state folder, made (and saved, 0600) the first time.
std::string id_dispositivo_ha();

// One retained message per entity: (topic under `prefijo`, config JSON), or an empty
// payload for each with `quitar` (which removes the entities from Home Assistant).
std::vector<std::pair<std::string, std::string>> configs_descubrimiento(const std::string& prefijo,
                                                                        const std::string& base,
                                                                        const std::string& id_dispositivo, bool quitar);

}  // namespace kelo::devices
