/*
 * Finds devices on the local network and keeps their names and channels in a JSON registry. A scan
 * first pings likely addresses so that the system's neighbour table fills, then reads that table
 * with the parser for its format. The registry is read from disk again for each search by name,
 * and entries are keyed by MAC or, without one, by IP address. Both parsers give MACs in lower
 * case with colons, so results from either system compare alike.
 */
#include "wifi_conexiones/dispositivos.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "platform/red.h"
#include "util/parada.h"
#include "util/regex.h"
#include "util/rutas.h"
#include "util/sync.h"
#include "util/texto.h"

namespace kelo::wifi_conexiones {
namespace fs = std::filesystem;

namespace {

// Address, MAC and a type word, in that order. Header lines do not begin with an address and so
// fail to match.
const char* const kRegexArp = R"(^\s*([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)\s+([0-9a-fA-F:-]{11,})\s+(\w+))";
// Accepts the English and the Spanish label, then skips the dotted filler up to the first colon.
const char* const kRegexIpconfig = R"((?:IPv4 Address|Dirección IPv4)[^:]*:\s*([0-9]+(?:\.[0-9]+){3}))";
// White space must follow "inet", so "inet6" lines are left out.
const char* const kRegexIpAddr = R"(\binet\s+([0-9]+(?:\.[0-9]+){3})(?:/[0-9]+)?)";
// Needs "lladdr", so neighbours without a known MAC do not match. The last word of the line is
// taken as the state.
const char* const kRegexIpNeigh =
    R"(^\s*([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)\s.*?\blladdr\s+([0-9a-fA-F:]{11,})(?:\s.*?)?\s+(\w+)\s*$)";

// The pointer leads into `registry` and is valid only while that object lives unchanged. Null
// means there is no usable "devices" object.
const json* dispositivos_de(const json& registry) {
  if (!registry.is_object()) return nullptr;
  auto it = registry.find("devices");
  if (it == registry.end() || !it->is_object()) return nullptr;
  return &*it;
}

std::string texto_de(const json& entrada, const char* campo) {
  if (!entrada.is_object()) return {};
  auto it = entrada.find(campo);
  if (it == entrada.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A channel name as text; other values than strings and numbers count as empty.
std::string canal_como_texto(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return util::dump_python(v);
  return {};
}

// The entry kept under the MAC (or, without one, the address), or nullptr.
const json* entrada_por_clave(const json& devices, const std::string& ip, const std::string& mac) {
  const std::string& clave = mac.empty() ? ip : mac;
  auto it = devices.find(clave);
  if (it == devices.end()) return nullptr;
  return &*it;
}

// Looks through all the entries and returns the first with this address, for devices not found by
// their key.
const json* entrada_por_ip(const json& devices, const std::string& ip) {
  if (ip.empty()) return nullptr;
  for (const auto& [k, e] : devices.items())
    if (e.is_object() && texto_de(e, "ip") == ip) return &e;
  return nullptr;
}

bool tiene_canales(const json* e) {
  return e && e->is_object() && e->contains("channels") && (*e)["channels"].is_array();
}

// Call only after tiene_canales(e): on a const json, [] with a missing key is undefined. Blank
// names are dropped, so an index here may differ from the position in the stored array.
std::vector<std::string> canales_de(const json& e) {
  std::vector<std::string> out;
  for (const auto& v : e["channels"]) {
    std::string t = util::trim(canal_como_texto(v));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

void agregar_sin_duplicar(std::vector<DispositivoEscaneado>& out, std::set<std::pair<std::string, std::string>>& vistos,
                          DispositivoEscaneado d) {
  // The state is not part of the key, so for a repeated address and MAC the first line read wins.
  if (!vistos.insert({d.ip, d.mac}).second) return;
  out.push_back(std::move(d));
}

}  // namespace

fs::path RUTA_DISPOSITIVOS() { return util::BASE_DIR() / "dispositivos_wifi.json"; }

// The result has a "devices" object in every case, so callers can index it directly. A missing or
// unreadable file or one of another shape gives an empty one, and other top-level keys are not
// carried over.
json cargar_registro_dispositivos() {
  json registry = {{"devices", json::object()}};
  std::error_code ec;
  if (!fs::exists(RUTA_DISPOSITIVOS(), ec)) return registry;
  auto r = util::cargar_json(RUTA_DISPOSITIVOS());
  if (!r) return registry;
  if (const json* d = dispositivos_de(*r.valor)) registry["devices"] = *d;
  return registry;
}

void guardar_registro_dispositivos(const json& data) {
  json salida = {{"devices", json::object()}};
  if (const json* d = dispositivos_de(data)) salida["devices"] = *d;
  try {
    // Has to come before the save, which replaces the file.
    util::proteger_si_danado(RUTA_DISPOSITIVOS(), util::FormaJson::objeto);
    util::guardar_json(RUTA_DISPOSITIVOS(), salida, 2, util::MODO_PRIVADO);
  } catch (...) {
    // A failed save leaves the old file as it was.
  }
}

// "  Luz   SALA " becomes "luz sala". Accents are kept, unlike in _normalizar_texto, so "salón"
// and "salon" stay different.
std::string _normalizar_nombre(std::string_view nombre) {
  return util::unir(util::dividir_espacios(util::minusculas(util::trim(nombre))), " ");
}

// Containment counts both ways: "luz" finds "luz sala", and so does the longer "enciende la luz
// sala". Partial matches are returned only when no name is equal.
std::vector<json> buscar_dispositivos_por_nombre(std::string_view nombre) {
  std::string buscado = _normalizar_nombre(nombre);
  if (buscado.empty()) return {};
  json registry = cargar_registro_dispositivos();
  const json& devices = registry["devices"];
  std::vector<json> exactos, parciales;
  for (const auto& [k, e] : devices.items()) {
    if (!e.is_object()) continue;
    std::string n = _normalizar_nombre(texto_de(e, "name"));
    if (n == buscado) {
      exactos.push_back(e);
    } else if (!n.empty() && (util::contiene(n, buscado) || util::contiene(buscado, n))) {
      // An unnamed device is never "contained" in a wanted name: a sentence that does
      // not name it must not switch it.
      parciales.push_back(e);
    }
  }
  return exactos.empty() ? parciales : exactos;
}

std::vector<CoincidenciaCanal> buscar_canales_por_nombre(std::string_view nombre) {
  std::string buscado = _normalizar_nombre(nombre);
  if (buscado.empty()) return {};
  json registry = cargar_registro_dispositivos();
  std::vector<CoincidenciaCanal> out;
  for (const auto& [k, e] : registry["devices"].items()) {
    if (!tiene_canales(&e)) continue;
    int posicion = 0;
    for (const auto& v : e["channels"]) {
      // Counted from 1 and before blank names are skipped, so it is the place in the stored array:
      // in ["Luz", "", "Vent"], "Vent" is 3.
      ++posicion;
      std::string guardado = canal_como_texto(v);
      std::string n = _normalizar_nombre(guardado);
      if (n.empty()) continue;
      // Unlike the search for devices, equal and partial matches go into one list, in registry
      // order.
      if (n == buscado || util::contiene(n, buscado) || util::contiene(buscado, n))
        out.push_back({e, posicion, guardado});
    }
  }
  return out;
}

std::string _nombre_guardado(const json& registry, const std::string& ip, const std::string& mac) {
  const json* devices = dispositivos_de(registry);
  if (!devices) return {};
  // An entry found by its key settles the answer even if it has no name; the address is tried only
  // when there is no such entry.
  if (const json* e = entrada_por_clave(*devices, ip, mac)) return texto_de(*e, "name");
  if (const json* e = entrada_por_ip(*devices, ip)) return texto_de(*e, "name");
  return {};
}

std::vector<std::string> _canales_guardados(const json& registry, const std::string& ip, const std::string& mac) {
  const json* devices = dispositivos_de(registry);
  if (!devices) return {};
  const json* e = entrada_por_clave(*devices, ip, mac);
  // Here an entry without a channel array does fall through to the search by address, while one
  // with an empty array ends it with no channels.
  if (tiene_canales(e)) return canales_de(*e);
  e = entrada_por_ip(*devices, ip);
  if (tiene_canales(e)) return canales_de(*e);
  return {};
}

std::vector<std::string> _ipv4_de_ipconfig(std::string_view texto) {
  std::vector<std::string> out;
  for (const auto& m : util::re::compilar(kRegexIpconfig).finditer(texto)) out.push_back(m.group(1));
  return out;
}

std::vector<std::string> _ipv4_de_ip_addr(std::string_view texto) {
  std::vector<std::string> out;
  for (const auto& m : util::re::compilar(kRegexIpAddr).finditer(texto)) {
    std::string ip = m.group(1);
    // Loopback addresses lead to no other device.
    if (util::empieza_con(ip, "127.")) continue;
    out.push_back(std::move(ip));
  }
  return out;
}

std::vector<std::string> _local_ipv4_prefixes() {
  auto salida = platform::listar_interfaces();
  if (!salida) return {};
  auto direcciones = salida->formato == platform::FormatoRed::windows ? _ipv4_de_ipconfig(salida->texto)
                                                                      : _ipv4_de_ip_addr(salida->texto);
  std::vector<std::string> prefijos;
  for (const auto& ip : direcciones) {
    auto partes = util::dividir(ip, ".");
    if (partes.size() != 4) continue;
    // Keeps the first three parts, so a.b.c.37 gives "a.b.c". Two interfaces with the same prefix
    // count once.
    std::string p = partes[0] + "." + partes[1] + "." + partes[2];
    if (std::find(prefijos.begin(), prefijos.end(), p) == prefijos.end()) prefijos.push_back(std::move(p));
  }
  return prefijos;
}

// Pinging an address makes the system look up its MAC, which is what puts it in the table
// scan_devices reads. The targets are a fixed address, the ".1" of each local prefix and the
// stored addresses.
void _warmup_arp_cache() {
  std::vector<std::string> objetivos{"192.168.4.1"};
  for (const auto& p : _local_ipv4_prefixes()) objetivos.push_back(p + ".1");
  json registry = cargar_registro_dispositivos();
  for (const auto& [k, e] : registry["devices"].items()) {
    std::string ip = texto_de(e, "ip");
    if (!ip.empty()) objetivos.push_back(std::move(ip));
  }
  std::unordered_set<std::string> hechos;
  for (const auto& ip : objetivos) {
    if (util::parada_pedida()) return;  // the program is stopping: a scan is not worth waiting for
    // Addresses from the registry are free text, so they are checked before they reach the ping.
    // Repeated ones are pinged once.
    if (!hechos.insert(ip).second || !_es_ipv4_valida(ip)) continue;
    if (!platform::ping_una_vez(ip)) continue;
    util::dormir(0.02);
  }
}

std::vector<DispositivoEscaneado> _parse_arp_table(std::string_view texto) {
  const auto& re = util::re::compilar(kRegexArp);
  std::vector<DispositivoEscaneado> out;
  std::set<std::pair<std::string, std::string>> vistos;
  for (const auto& linea : util::dividir(texto, "\n")) {
    auto m = re.match(linea);
    if (!m) continue;
    agregar_sin_duplicar(
        out, vistos,
        {m->group(1), util::minusculas(util::reemplazar_todo(m->group(2), "-", ":")), util::minusculas(m->group(3))});
  }
  return out;
}

std::vector<DispositivoEscaneado> _parse_ip_neigh(std::string_view texto) {
  const auto& re = util::re::compilar(kRegexIpNeigh);
  std::vector<DispositivoEscaneado> out;
  std::set<std::pair<std::string, std::string>> vistos;
  for (const auto& linea : util::dividir(texto, "\n")) {
    auto m = re.match(util::trim_der(linea));
    if (!m) continue;
    agregar_sin_duplicar(out, vistos, {m->group(1), util::minusculas(m->group(2)), util::minusculas(m->group(3))});
  }
  return out;
}

// The order matters: the table lists only neighbours the system has dealt with, so the pings go
// first. An empty result can mean no devices or a table that could not be read.
std::vector<DispositivoEscaneado> scan_devices() {
  _warmup_arp_cache();
  auto salida = platform::leer_tabla_arp();
  if (!salida) return {};
  return salida->formato == platform::FormatoRed::windows ? _parse_arp_table(salida->texto)
                                                          : _parse_ip_neigh(salida->texto);
}

// Splits at "|" and needs at least three parts; the fourth is optional and later ones are ignored.
// Anything rejected gives an empty Anuncio, so the caller must check for that.
Anuncio _parse_announce(std::string_view data) {
  std::string texto = util::trim(util::utf8_valido(data));
  if (!util::empieza_con(texto, DISCOVERY_PREFIX)) return {};
  auto partes = util::dividir(texto, "|");
  if (partes.size() < 3) return {};
  Anuncio a{util::trim(partes[1]), util::trim(partes[2]), partes.size() > 3 ? util::trim(partes[3]) : ""};
  if (!_es_ipv4_valida(a.ip)) return {};
  return a;
}

bool _es_ipv4_valida(std::string_view ip) {
  auto partes = util::dividir(ip, ".");
  if (partes.size() != 4) return false;
  for (const auto& p : partes) {
    // dividir keeps empty parts, so two dots in a row end up here. The limit of three digits keeps
    // `valor` at 999 or less; leading zeros are accepted.
    if (p.empty() || p.size() > 3) return false;
    int valor = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      valor = valor * 10 + (c - '0');
    }
    if (valor > 255) return false;
  }
  return true;
}

// Each call runs a whole scan, pings included, so it is slow. Empty when the address is not in the
// table.
std::string _mac_for_ip(const std::string& ip) {
  for (const auto& d : scan_devices())
    if (d.ip == ip) return d.mac;
  return {};
}

}  // namespace kelo::wifi_conexiones
