#pragma once
// Optional bridge to an MQTT broker: publishes status and replies, takes commands.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "kelo/devices/mqtt_descubrimiento.h"
#include "util/acotado.h"
#include "util/json_archivo.h"

namespace kelo::devices {

// A command larger than this (in bytes) is refused.
inline constexpr size_t MAX_ORDEN_MQTT = util::MAX_TEXTO_ENTRADA;
// Commands waiting for the main loop; one more is refused with a "busy" reply.
inline constexpr size_t MAX_ORDENES_EN_COLA = 100;
// The longest base topic or discovery prefix, in characters.
inline constexpr size_t MAX_TEMA_MQTT = 200;

// Starts the bridge when MQTT_ENABLED is true and a broker is set, on a thread of the
// services that keeps trying (with back-off up to 60 s) while the broker cannot be
// reached. Called again with new settings, the running bridge says goodbye and the new
// one takes over; with MQTT off it just ends. KELO_HA_PREFIX (default "homeassistant";
// set but empty: none) is where the Home Assistant discovery configs go.
void iniciar_mqtt_si_configurado(const util::json& cfg);
// Publishes under <base>/<suffix> (QoS 0). While the bridge is starting or the broker is
// not connected the message waits (see BandejaMqtt) and goes out on connection; with MQTT
// off, nothing.
void mqtt_publicar(const std::string& suffix, const std::string& payload, bool retain = false);
std::string _mqtt_topic(const std::string& suffix);
// <base>/<suffix>, both trimmed of white space and "/" (the default base when empty).
std::string mqtt_tema(const std::string& base, const std::string& suffix);
// (text, mode), either or both absent.
std::pair<std::optional<std::string>, std::optional<std::string>> _parse_mqtt_payload(const std::string& payload);
// Why `tema` (already trimmed) cannot be a base topic or a prefix, or empty when it can:
// "+", "#" or NUL; invalid UTF-8 (or a code point MQTT forbids); control characters;
// more than MAX_TEMA_MQTT characters.
std::string _problema_tema(const std::string& tema);
// Stops the bridge and waits for its goodbye (the program's stop does the same through
// the services).
void detener_mqtt();
// Installs the bridge into the core (the MQTT capability).
void instalar_mqtt();

}  // namespace kelo::devices
