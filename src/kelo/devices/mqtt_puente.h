#pragma once
// Optional bridge to an MQTT broker: publishes status and replies, takes commands.
#include <optional>
#include <string>
#include <utility>

#include "util/json_archivo.h"

namespace kelo::devices {

// Starts the bridge when MQTT_ENABLED is true and a broker is set.
void iniciar_mqtt_si_configurado(const util::json& cfg);
// Publishes under <base>/<suffix> (QoS 0); nothing without a client.
void mqtt_publicar(const std::string& suffix, const std::string& payload, bool retain = false);
std::string _mqtt_topic(const std::string& suffix);
// (text, mode), either or both absent.
std::pair<std::optional<std::string>, std::optional<std::string>> _parse_mqtt_payload(const std::string& payload);
// Stops the client (used by tests and at exit).
void detener_mqtt();
// Installs the bridge into the core (the MQTT capability).
void instalar_mqtt();

}  // namespace kelo::devices
