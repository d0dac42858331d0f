#pragma once
// Long-term memory about the user: memoria_kelo.json.
#include <string>

#include "kelo/conversation/openai_cliente.h"
#include "util/json_archivo.h"

namespace kelo::conversation {

util::json memoria_por_defecto();
util::json cargar_memoria();
void guardar_memoria(const util::json& memoria_obj);
// Python literal notation of a value: {'nombre': 'Ramiro'}, True/False, [1, 2].
std::string repr_python(const util::json& valor);
std::string formatear_memoria_para_prompt(const util::json& memoria_obj);
util::json& fusionar_memorias(util::json& memoria_base, const util::json& cambios);
bool _es_orden_de_guardado(const std::string& texto);
// Asks the memory model for changes, merges and saves them; never fails towards the
// caller. Returns the memory after the update.
util::json extraer_y_actualizar_memoria(const std::string& texto_usuario, const std::string& respuesta_kelo,
                                        util::json memoria_obj, const ClienteOpenAI& client);

}  // namespace kelo::conversation
