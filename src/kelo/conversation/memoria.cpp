/*
 * Keeps the assistant's long-term memory as a JSON object with three categories and lets a chat
 * model propose changes to it. Loading lays the file's categories over the defaults, and
 * formatting turns two of them into prompt text. After an exchange, the update step asks the
 * model, merges its answer into the memory and writes the file. Nothing is held here between
 * calls, so the caller must keep the returned object and pass it to the next call.
 */
#include "kelo/conversation/memoria.h"

#include "util/log.h"
#include "util/regex.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::conversation {
namespace {

// The filter for both reading and writing: a top-level key that is not listed here is dropped on
// load and on save.
const char* const kCategorias[] = {"personal", "preferencias", "estado"};

std::string ruta_memoria() { return (util::BASE_DIR() / "memoria_kelo.json").string(); }

std::string repr_cadena(const std::string& s) {
  // Python's repr of a str: single quotes unless the text holds a single quote and no
  // double quote.
  bool simple = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
  // The text it's becomes "it's" in double quotes, while a text with both kinds of quote stays in
  // single quotes and has its single quotes escaped below.
  char q = simple ? '"' : '\'';
  std::string out(1, q);
  // Read as unsigned, the bytes of UTF-8 letters lie at 0x80 and above and are copied unchanged;
  // as signed values they would be negative and fall into the control character case.
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c == static_cast<unsigned char>(q)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += q;
  return out;
}

}  // namespace

util::json memoria_por_defecto() {
  util::json m = util::json::object();
  m["personal"] = {{"nombre", "Ramiro"}};
  m["preferencias"] = util::json::object();
  m["preferencias"]["tono_kelo"] = "amigable y directo";
  m["preferencias"]["respuestas_largas"] = false;
  m["estado"] = util::json::object();
  return m;
}

// Walks the value recursively. Strings and object keys share repr_cadena, so both are quoted and
// escaped by the same rules; an object such as {"a": [true, null]} becomes {'a': [True, None]}.
std::string repr_python(const util::json& v) {
  switch (v.type()) {
    case util::json::value_t::null:
      return "None";
    case util::json::value_t::boolean:
      return v.get<bool>() ? "True" : "False";
    case util::json::value_t::string:
      return repr_cadena(v.get<std::string>());
    case util::json::value_t::array: {
      std::string out = "[";
      bool primero = true;
      for (const auto& e : v) {
        if (!primero) out += ", ";
        primero = false;
        out += repr_python(e);
      }
      return out + "]";
    }
    case util::json::value_t::object: {
      std::string out = "{";
      bool primero = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!primero) out += ", ";
        primero = false;
        out += repr_cadena(it.key()) + ": " + repr_python(it.value());
      }
      return out + "}";
    }
    default:
      return util::dump_python(v);  // numbers as written
  }
}

util::json cargar_memoria() {
  const std::string ruta = ruta_memoria();
  util::ResultadoJson r = util::cargar_json(ruta);
  // A missing file is the normal first start, so the defaults are returned without a log line.
  if (!r.existe) return memoria_por_defecto();
  // The first test must come first: after a failed parse there may be no value to look into.
  if (!r || !r.valor->is_object()) {
    util::log("⚠️ Error leyendo " + ruta + ": " +
              (r ? std::string("el archivo no contiene un objeto JSON") : r.error));
    return memoria_por_defecto();
  }
  util::json m = memoria_por_defecto();
  // A category from the file replaces the default one whole, without a merge: a stored
  // "preferencias" holding only one key loses the other defaults. A category that is missing or
  // not an object keeps its default.
  for (const char* k : kCategorias)
    if (r.valor->contains(k) && (*r.valor)[k].is_object()) m[k] = (*r.valor)[k];
  util::log("🧠 Memoria cargada (filtrada): " + repr_python(m));
  return m;
}

// Writes the three categories in every case, with {} for one that is missing or malformed. A
// failed write is logged and not reported to the caller, whose object in memory is then ahead of
// the file.
void guardar_memoria(const util::json& memoria_obj) {
  util::json data = util::json::object();
  for (const char* k : kCategorias) {
    if (memoria_obj.is_object() && memoria_obj.contains(k) && memoria_obj[k].is_object())
      data[k] = memoria_obj[k];
    else
      data[k] = util::json::object();
  }
  const std::string ruta = ruta_memoria();
  // A memory file that cannot be read, or is not an object, is kept aside rather than
  // silently replaced.
  util::proteger_si_danado(ruta, util::FormaJson::objeto);
  std::string err = util::guardar_json(ruta, data, 4, util::MODO_PRIVADO);
  if (!err.empty()) {
    util::log("⚠️ Error al guardar memoria: " + err);
    return;
  }
  util::log("💾 Memoria persistente actualizada.");
}

// Only "personal" and "preferencias" reach the prompt. An empty one is left out, and with both
// empty a fixed sentence is returned, so the prompt part is never blank.
std::string formatear_memoria_para_prompt(const util::json& memoria_obj) {
  auto cat = [&](const char* k) -> util::json {
    if (memoria_obj.is_object() && memoria_obj.contains(k)) return memoria_obj[k];
    return util::json::object();
  };
  util::json personal = cat("personal");
  util::json pref = cat("preferencias");
  // Counts as empty what Python treats as false: null, false, zero and an empty string, list or
  // object.
  auto vacio = [](const util::json& j) {
    return j.is_null() || ((j.is_object() || j.is_array() || j.is_string()) && j.empty()) ||
           (j.is_boolean() && !j.get<bool>()) || (j.is_number() && j.get<double>() == 0);
  };
  std::vector<std::string> partes;
  if (!vacio(personal)) partes.push_back("Datos personales conocidos: " + repr_python(personal) + ".");
  if (!vacio(pref)) partes.push_back("Preferencias de conversación: " + repr_python(pref) + ".");
  if (partes.empty()) return "No hay memoria previa importante.";
  return util::unir(partes, " ");
}

// Merges in depth and changes `base` in place. With {"a": {"x": 1}} and changes {"a": {"y": 2},
// "b": 3} the result is {"a": {"x": 1, "y": 2}, "b": 3}. Lists and plain values replace the old
// ones, and a null is stored as null, so a change can't delete a key.
util::json& fusionar_memorias(util::json& base, const util::json& cambios) {
  if (!cambios.is_object()) return base;
  if (!base.is_object()) base = util::json::object();
  for (auto it = cambios.begin(); it != cambios.end(); ++it) {
    if (it.value().is_object()) {
      // A value that is not an object gives way to an empty one, so an object in the changes can
      // replace a plain value.
      util::json existente =
          base.contains(it.key()) && base[it.key()].is_object() ? base[it.key()] : util::json::object();
      fusionar_memorias(existente, it.value());
      base[it.key()] = std::move(existente);
    } else {
      base[it.key()] = it.value();
    }
  }
  return base;
}

// One matching pattern is enough. The text is trimmed and lowercased first, which the ^ anchors
// and the lowercase patterns depend on: " Anota leche" matches the first one.
bool _es_orden_de_guardado(const std::string& texto) {
  std::string t = util::minusculas(util::trim(texto));
  static const char* const kPatrones[] = {
      R"(^anota\b)",
      R"(^guarda\b.*\bnota\b)",
      R"(\bnota:\b)",
      R"(\brecibo\b)",
      R"(\bluz\b.*\brecibo\b)",
      R"(\bescan(ea|ear)\b.*\brecibo\b)",
      R"(\bguardar\b.*\brecibo\b)",
  };
  for (const char* p : kPatrones)
    if (util::re::search(p, t)) return true;
  return false;
}

namespace {
const char* kPromptMemoria =
    "\n\n\n"
    "REGLA CRÍTICA:\n"
    "- NUNCA guardes notas, recibos, deudas, montos, listas de compras, inventario o información transaccional.\n"
    "- Si el usuario dice \"anota\", \"guarda\", \"recibo\", \"luz\", \"pago\", \"debe\", \"me debe\", NO guardes nada "
    "en memoria. Responde {}.\n"
    "- Solo guarda perfil estable (nombre si cambia), preferencias de conversación y estado del asistente.\n"
    "\n"
    "\n"
    "Eres el módulo de MEMORIA de un asistente llamado KELO.\n"
    "Tu tarea es leer el mensaje del usuario y la respuesta del asistente,\n"
    "y decidir si hay información útil para guardar a largo plazo.\n"
    "\n"
    "La memoria está organizada en estas categorías JSON:\n"
    "{\n"
    "  \"personal\": { ... },\n"
    "  \"preferencias\": { ... }\n"
    "}\n"
    "\n"
    "Tu salida DEBE SER SOLO un JSON.\n"
    "Si no hay nada que guardar, responde exactamente: {}\n";
}  // namespace

// Works on its own copy of the memory, so the caller sees the changes only through the return
// value.
util::json extraer_y_actualizar_memoria(const std::string& texto_usuario, const std::string& respuesta_kelo,
                                        util::json memoria_obj, const ClienteOpenAI& client) {
  // Orders to note something down are stopped before any request, so keeping them out of the
  // memory does not rest on the model obeying its prompt.
  if (_es_orden_de_guardado(texto_usuario)) return memoria_obj;
  try {
    std::string usuario = "Mensaje reciente del usuario:\n" + texto_usuario + "\n\nRespuesta reciente de KELO:\n" +
                          respuesta_kelo + "\n\nMemoria actual:\n" + util::dump_python(memoria_obj);
    std::string salida =
        util::trim(client.chat_completion("gpt-4o-mini", {{"system", kPromptMemoria}, {"user", usuario}}, 0.1));
    if (salida.empty() || salida == "{}") return memoria_obj;
    util::ResultadoJson r = util::parsear_json(salida);
    if (!r) {
      util::log("⚠️ Módulo de memoria devolvió JSON inválido.");
      util::log("Contenido recibido: " + salida);
      return memoria_obj;
    }
    if (!r.valor->is_object() || r.valor->empty()) return memoria_obj;
    fusionar_memorias(memoria_obj, *r.valor);
    // Reached only with a non-empty object merged in, so an exchange without news leaves the file
    // untouched.
    guardar_memoria(memoria_obj);
    return memoria_obj;
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error al actualizar memoria: ") + e.what());
    return memoria_obj;
  }
}

}  // namespace kelo::conversation
