#pragma once
// The MQTT bridge (filled by the devices subsystem).
#include <memory>
#include <string>

#include "util/json_archivo.h"

namespace kelo::core {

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
