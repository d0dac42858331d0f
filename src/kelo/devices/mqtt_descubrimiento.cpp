/*
 * Builds the MQTT discovery messages that make the program appear in Home Assistant as one device
 * with three sensors and a text input. configs_descubrimiento walks kEntidades and pairs each
 * config topic with the JSON from config_entidad, or with an empty payload for removal.
 * id_dispositivo_ha supplies the id used in those topics and in the unique ids; it is kept in a
 * file so that Home Assistant recognises the same entities after a restart.
 */
#include "kelo/devices/mqtt_descubrimiento.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "kelo/core/estado.h"
#include "kelo/devices/mqtt_puente.h"
#include "util/hex.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::devices {
namespace {

// The id forms one level of the discovery topic, so characters such as "/", "+" and "#" must not
// get in. The lambda takes unsigned char because isalnum is undefined for negative values.
bool id_valido(const std::string& s) {
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

struct EntidadHa {
  const char* componente;
  const char* objeto;
};
// Each objeto selects the branch in config_entidad and is also part of the config topic and the
// unique id, so renaming one makes Home Assistant see a new entity.
constexpr EntidadHa kEntidades[] = {
    {"sensor", "estado"}, {"sensor", "respuesta"}, {"sensor", "transcripcion"}, {"text", "orden"}};

// A text sensor of `sufijo`: its state holds at most 255 characters, the whole text goes
// as an attribute.
void sensor_de_texto(util::json& c, const std::string& base, const char* sufijo) {
  c["state_topic"] = mqtt_tema(base, sufijo);
  // State and attribute read the same raw payload: of a 300-character answer the state shows the
  // first 255 and "texto" holds all 300.
  c["value_template"] = "{{ value[:255] }}";
  c["json_attributes_topic"] = mqtt_tema(base, sufijo);
  c["json_attributes_template"] = "{{ {'texto': value} | tojson }}";
}

util::json config_entidad(const std::string& base, const std::string& id, const EntidadHa& e) {
  util::json c;
  const std::string obj = e.objeto;
  if (obj == "estado") {
    c["name"] = "Estado";
    c["state_topic"] = mqtt_tema(base, "status");
    // The status topic also carries the availability ({"state": "online"} on every
    // connection, "offline" at the end): that is no state, the sensor keeps the one it has.
    c["value_template"] = "{{ this.state if value_json.state in ('online', 'offline') else value_json.state }}";
    c["json_attributes_topic"] = mqtt_tema(base, "status");
    c["json_attributes_template"] = "{{ {'detail': value_json.detail | default('')} | tojson }}";
    c["icon"] = "mdi:robot";
  } else if (obj == "respuesta") {
    c["name"] = "Última respuesta";
    sensor_de_texto(c, base, "response");
    c["icon"] = "mdi:message-text";
  } else if (obj == "transcripcion") {
    c["name"] = "Lo último que oyó";
    sensor_de_texto(c, base, "transcript");
    c["icon"] = "mdi:account-voice";
  } else {
    // Any objeto not named above lands here, so a new row in kEntidades needs its own branch.
    c["name"] = "Orden";
    c["command_topic"] = mqtt_tema(base, "cmd");
    c["mode"] = "text";
    c["max"] = 255;
    c["icon"] = "mdi:microphone-message";
  }
  c["unique_id"] = id + "_" + obj;
  // The entity id Home Assistant gives it the first time (it replaces object_id).
  c["default_entity_id"] = std::string(e.componente) + ".kelo_" + obj;
  // Every status message says the program runs, except the goodbye and the last will.
  c["availability"] = util::json::array({util::json{
      {"topic", mqtt_tema(base, "status")},
      {"value_template", "{{ 'offline' if value_json.state == 'offline' else 'online' }}"},
      {"payload_available", "online"},
      {"payload_not_available", "offline"},
  }});
  // The same identifier in every config is what groups the entities under one device.
  c["device"] = util::json{{"identifiers", util::json::array({id})},
                           {"name", "Kelo"},
                           {"manufacturer", "Kelo"},
                           {"model", "Asistente de voz"},
                           {"sw_version", core::APP_VERSION}};
  c["origin"] = util::json{{"name", "Kelo"}, {"sw_version", core::APP_VERSION}};
  return c;
}

}  // namespace

std::string id_dispositivo_ha() {
  namespace fs = std::filesystem;
  const fs::path ruta = util::BASE_DIR() / ARCHIVO_ID_DISPOSITIVO;
  {
    // The inner block closes the file before it is written again below. A missing file, an empty
    // one or an invalid first line leads to a new id.
    std::ifstream f(ruta);
    std::string s;
    if (f && std::getline(f, s) && id_valido(util::trim(s))) return util::trim(s);
  }
  std::string id = "kelo_" + util::hex_aleatorio(6);
  std::string error = util::escribir_atomico(ruta, id + "\n", 0600);
  // A failed write is only logged: the id still serves this run, but the next start will not find
  // it.
  if (!error.empty()) util::log("⚠️ No se pudo guardar el identificador de Home Assistant: " + error);
  return id;
}

std::vector<std::pair<std::string, std::string>> configs_descubrimiento(const std::string& prefijo,
                                                                        const std::string& base,
                                                                        const std::string& id_dispositivo,
                                                                        bool quitar) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const EntidadHa& e : kEntidades) {
    std::string tema = prefijo + "/" + e.componente + "/" + id_dispositivo + "/" + e.objeto + "/config";
    // An empty payload on a config topic makes Home Assistant delete that entity. Removal
    // therefore needs the same prefix and device id as the announcement, or the topics will not
    // match.
    out.emplace_back(std::move(tema), quitar ? std::string() : config_entidad(base, id_dispositivo, e).dump());
  }
  return out;
}

}  // namespace kelo::devices
