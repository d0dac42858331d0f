#pragma once
// Wi-Fi devices of the home network: the registry file dispositivos_wifi.json (names
// and channel names the user gave each device), lookups by name, discovery through the
// system's ARP table and the devices' announce datagram.
//
// Registry layout (2-space indent, non-ASCII written as itself):
//   {"devices": {"<mac, or ip when no mac>": {"name": "...", "ip": "...", "mac": "...",
//                                             "channels": ["...", ...]}}}
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_archivo.h"

namespace kelo::wifi_conexiones {

using util::json;

inline constexpr int DISCOVERY_PORT = 30303;
inline constexpr const char* DISCOVERY_PREFIX = "kelo-announce|";

// BASE_DIR/dispositivos_wifi.json
std::filesystem::path RUTA_DISPOSITIVOS();

// One row of the ARP table: address, MAC (lower case, ":" separators) and entry type
// in lower case ("dynamic", "dinámico", "reachable", ...).
struct DispositivoEscaneado {
  std::string ip;
  std::string mac;
  std::string estado;
  bool operator==(const DispositivoEscaneado&) const = default;
};

// A channel found by name: the device entry, the 1-based channel number and the channel
// name as stored.
struct CoincidenciaCanal {
  json device;
  int channel = 0;
  std::string channel_name;
};

// The fields of an announce datagram; all empty when the datagram is not an announce.
struct Anuncio {
  std::string ip;
  std::string name;
  std::string mac;
  bool valido() const { return !ip.empty(); }
  bool operator==(const Anuncio&) const = default;
};

// The registry ({"devices": {...}}); an empty one when the file is missing or unreadable.
// Read afresh on every call.
json cargar_registro_dispositivos();
// Writes the registry whole (atomically); failures are ignored. An unreadable old file
// is kept aside first.
void guardar_registro_dispositivos(const json& data);

// Name comparison form: trimmed, lower case, inner white space runs as one blank (no
// accent folding).
std::string _normalizar_nombre(std::string_view nombre);

// Device entries whose name equals the wanted one (after _normalizar_nombre); when none
// does, those whose (non-empty) name contains it or is contained in it. Registry order.
std::vector<json> buscar_dispositivos_por_nombre(std::string_view nombre);
// Every channel whose name equals, contains or is contained in the wanted one, in
// registry and channel order.
std::vector<CoincidenciaCanal> buscar_canales_por_nombre(std::string_view nombre);

// The saved name / channel names of a device given by MAC (preferred) or address.
std::string _nombre_guardado(const json& registry, const std::string& ip, const std::string& mac);
std::vector<std::string> _canales_guardados(const json& registry, const std::string& ip, const std::string& mac);

// The /24 prefixes ("192.168.1") of this computer's IPv4 addresses, without duplicates.
std::vector<std::string> _local_ipv4_prefixes();
// IPv4 addresses in the output of Windows "ipconfig" (English and Spanish labels).
std::vector<std::string> _ipv4_de_ipconfig(std::string_view texto);
// IPv4 addresses in the output of "ip -4 -o addr" (loopback left out).
std::vector<std::string> _ipv4_de_ip_addr(std::string_view texto);
// Wakes the neighbours up with one ping each: 192.168.4.1, every prefix + ".1" and every
// registered address.
void _warmup_arp_cache();
// Rows of a Windows "arp -a" listing.
std::vector<DispositivoEscaneado> _parse_arp_table(std::string_view texto);
// Rows of an "ip neigh" listing that carry a MAC.
std::vector<DispositivoEscaneado> _parse_ip_neigh(std::string_view texto);
// Warm-up, then the ARP table. Never fails: empty when the table cannot be read.
std::vector<DispositivoEscaneado> scan_devices();

// Reads an announce datagram "kelo-announce|<ip>|<name>[|<mac>[|...]]".
Anuncio _parse_announce(std::string_view data);
// Four groups of 1-3 ASCII digits separated by ".", each 0-255.
bool _es_ipv4_valida(std::string_view ip);
// The MAC of an address from a fresh scan, or empty.
std::string _mac_for_ip(const std::string& ip);

}  // namespace kelo::wifi_conexiones
