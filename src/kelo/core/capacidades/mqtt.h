#pragma once
// The MQTT bridge (filled by the devices subsystem).
#include <memory>
#include <string>

#include "util/json_archivo.h"

namespace kelo::core {

// The base of every topic when MQTT_BASE_TOPIC is empty (and the default of the setting).
inline constexpr const char* BASE_MQTT_POR_DEFECTO = "kelo/casa";

// Whether MQTT_ENABLED turns the bridge on: read as Python reads a truth value (missing,
// null, false, 0, "" and empty containers are off). The bridge and the MQTT window both
// ask this.
inline bool mqtt_activado(const util::json& cfg) {
  if (!cfg.is_object() || !cfg.contains("MQTT_ENABLED")) return false;
  const util::json& v = cfg["MQTT_ENABLED"];
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

// The base class is the absent bridge: nothing connects and nothing is published.
class Mqtt {
 public:
  virtual ~Mqtt() = default;
  // Starts the bridge when the configuration enables it.
  virtual void iniciar_mqtt(const util::json& cfg) {}
  // Publishes under <base>/<sufijo>; never throws.
  virtual void mqtt_publicar(const std::string& sufijo, const std::string& payload, bool retain) {}
};

std::shared_ptr<Mqtt> mqtt();
void instalar_mqtt(std::shared_ptr<Mqtt> m);

}  // namespace kelo::core
