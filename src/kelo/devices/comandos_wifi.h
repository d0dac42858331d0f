#pragma once
// Spoken device commands: "enciende la lámpara de la sala", "apaga el ventilador canal 2".
// The device (or one of its named channels) is found by name in the Wi-Fi registry and
// switched with GET http://<ip>/kelo?cmd=ON|OFF[&ch=N].
#include <optional>
#include <string>
#include <vector>

namespace kelo::devices {

extern const std::vector<std::string> COMANDOS_WIFI_ON;
extern const std::vector<std::string> COMANDOS_WIFI_OFF;

inline constexpr long TIMEOUT_COMANDO_WIFI_MS = 2500;

// A request to switch something: "ON" or "OFF", the device or channel name (may be
// empty once the channel words are removed) and the channel number when one was said.
struct ComandoWifi {
  std::string accion;
  std::string nombre;
  std::optional<long long> canal;
  bool operator==(const ComandoWifi&) const = default;
};

// The command in a sentence, or absent (sentences about music never are).
std::optional<ComandoWifi> _extraer_comando_wifi(const std::string& texto_original);
// The reply to a device command for a known device or channel, or absent when the
// sentence is not one (so that the next handler may take it).
std::optional<std::string> manejar_comando_dispositivo_wifi(const std::string& texto_original);
// Sends the command to the device; true only when it answered 200. `ip` must be a
// dotted IPv4 address.
bool _enviar_comando_wifi(const std::string& ip, const std::string& cmd, std::optional<long long> ch = std::nullopt);

// Registers the device commands as the core's "dispositivo_wifi" skill.
void instalar_comandos_wifi();

}  // namespace kelo::devices
