/*
 * Turns a spoken sentence into one HTTP switching command and a reply to be said. The skill
 * registered at the end hands the text to manejar_comando_dispositivo_wifi, which lets
 * _extraer_comando_wifi split it into action, name and channel, looks the name up in the Wi-Fi
 * registry and switches the match through _enviar_comando_wifi. An absent result leaves the
 * sentence to the next handler. A missing address, an ambiguous name or a failed request still
 * produces a reply, so the sentence counts as handled.
 */
#include "kelo/devices/comandos_wifi.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "kelo/core/habilidades.h"
#include "util/http.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/texto.h"
#include "wifi_conexiones/dispositivos.h"

namespace kelo::devices {

// Entries must be lower case, because the verb found is lower-cased before it is compared, and
// they go into the regex unescaped.
const std::vector<std::string> COMANDOS_WIFI_ON = {"enciende", "encender", "prende", "prender", "activa", "activar"};
const std::vector<std::string> COMANDOS_WIFI_OFF = {"apaga", "apagar", "apague", "desactiva", "desactivar"};

namespace {

using wifi_conexiones::json;

const util::Regex& regex_comando() {
  // Built once, on the first call. The \b after the verb forces whole words: in "apagar la luz"
  // the alternative "apaga" fails there and "apagar" matches. Group 1 is the verb, group 2 what
  // follows it.
  static const util::Regex re = [] {
    std::vector<std::string> verbos = COMANDOS_WIFI_ON;
    verbos.insert(verbos.end(), COMANDOS_WIFI_OFF.begin(), COMANDOS_WIFI_OFF.end());
    return util::Regex("\\b(" + util::unir(verbos, "|") + ")\\b\\s+(.*)", util::Regex::IGNORECASE);
  }();
  return re;
}

const char* const kRegexArticulo = R"(^(el|la|los|las|un|una|unos|unas|al|del)\s+)";
const char* const kRegexCanal = R"(\b(?:canal|ch)\s*([0-9]+)\b)";
const char* const kRegexQuitarCanal = R"(\b(?:canal|ch)\s*[0-9]+\b)";

std::string nombre_dispositivo(const json& e) {
  if (!e.is_object() || !e.contains("name")) return "dispositivo";
  const json& n = e["name"];
  return n.is_string() ? n.get<std::string>() : util::dump_python(n);
}

std::string ip_de(const json& e) {
  // An empty result means no usable address; the caller then answers with kSinIp and sends
  // nothing.
  if (!e.is_object() || !e.contains("ip") || !e["ip"].is_string()) return {};
  return e["ip"].get<std::string>();
}

const char* const kSinIp = "Ese dispositivo no tiene IP registrada. Escanealo de nuevo en Conexiones.";

std::string respuesta(const std::string& accion, bool ok, const std::string& nombre_final) {
  if (!ok) return "No pude comunicarme con " + nombre_final + ".";
  return (accion == "ON" ? "Encendido " : "Apagado ") + nombre_final + ".";
}

}  // namespace

std::optional<ComandoWifi> _extraer_comando_wifi(const std::string& texto_original) {
  std::string bajo = util::minusculas(texto_original);
  // Tested before the verbs, because "activa la música" would otherwise be read as switching on a
  // device called "música".
  if (util::contiene(bajo, "musica") || util::contiene(bajo, "música")) return std::nullopt;
  auto m = regex_comando().search(texto_original);
  if (!m) return std::nullopt;
  std::string verbo = util::minusculas(m->group(1));
  std::string nombre = util::trim(m->group(2));
  // Removes a single leading article: "la luz de la sala" becomes "luz de la sala", with the inner
  // "la" kept for the name search.
  nombre = util::re::sub(kRegexArticulo, "", nombre, util::Regex::IGNORECASE, 1);
  if (nombre.empty()) return std::nullopt;
  ComandoWifi cmd;
  bool es_on = std::find(COMANDOS_WIFI_ON.begin(), COMANDOS_WIFI_ON.end(), verbo) != COMANDOS_WIFI_ON.end();
  cmd.accion = es_on ? "ON" : "OFF";
  if (auto c = util::re::search(kRegexCanal, nombre, util::Regex::IGNORECASE)) {
    std::string digitos = c->group(1);
    long long n = 0;
    // The pattern captures digits only, so this conversion fails only when the number does not fit
    // in a long long.
    auto [p, ec] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), n);
    if (ec != std::errc()) return std::nullopt;  // a number no device could have
    cmd.canal = n;
    // "ventilador canal 2" leaves the name "ventilador" and channel 2; "canal 2" alone leaves an
    // empty name with the channel set.
    nombre = util::trim(util::re::sub(kRegexQuitarCanal, "", nombre, util::Regex::IGNORECASE));
  }
  cmd.nombre = std::move(nombre);
  return cmd;
}

bool _enviar_comando_wifi(const std::string& ip, const std::string& cmd, std::optional<long long> ch) {
  // The address becomes the host part of the URL, so it is checked before any request is built.
  if (!wifi_conexiones::_es_ipv4_valida(ip)) {
    util::log("⚠️ Error enviando comando WiFi a " + ip + ": dirección IPv4 no válida");
    return false;
  }
  util::Campos params{{"cmd", cmd}};
  if (ch) params.emplace_back("ch", std::to_string(*ch));
  util::HttpOpciones op;
  // The call blocks the turn, so both the connection and the whole request are limited to 2500 ms.
  op.timeout_ms = TIMEOUT_COMANDO_WIFI_MS;
  op.connect_timeout_ms = TIMEOUT_COMANDO_WIFI_MS;
  auto r = util::http_get("http://" + ip + "/kelo", params, op);
  if (!r.respondio()) {
    util::log("⚠️ Error enviando comando WiFi a " + ip + ": " + r.error);
    return false;
  }
  // Any other status gives false without a log line, and the user hears the same failure sentence
  // as for no response.
  return r.status == 200;
}

std::optional<std::string> manejar_comando_dispositivo_wifi(const std::string& texto_original) {
  auto cmd = _extraer_comando_wifi(texto_original);
  if (!cmd) return std::nullopt;
  if (cmd->nombre.empty() && !cmd->canal) return std::nullopt;

  // Channel names are tried first, but only when no channel number was said. A single match
  // supplies both the address and the channel to switch; several are read back and nothing is
  // switched; none falls through to the device search.
  if (!cmd->canal && !cmd->nombre.empty()) {
    auto canales = wifi_conexiones::buscar_canales_por_nombre(cmd->nombre);
    if (canales.size() > 1) {
      std::vector<std::string> partes;
      for (const auto& c : canales) partes.push_back(c.channel_name + " (" + nombre_dispositivo(c.device) + ")");
      return "Hay varios canales parecidos: " + util::unir(partes, ", ") + ".";
    }
    if (canales.size() == 1) {
      const auto& c = canales.front();
      std::string ip = ip_de(c.device);
      if (ip.empty()) return std::string(kSinIp);
      bool ok = _enviar_comando_wifi(ip, cmd->accion, c.channel);
      return respuesta(cmd->accion, ok, c.channel_name);
    }
  }

  auto dispositivos = wifi_conexiones::buscar_dispositivos_por_nombre(cmd->nombre);
  if (dispositivos.empty()) return std::nullopt;
  if (dispositivos.size() > 1) {
    std::set<std::string> nombres;  // distinct, ordered by code point
    for (const auto& d : dispositivos) {
      std::string n = util::trim(d.contains("name") && d["name"].is_string() ? d["name"].get<std::string>() : "");
      if (!n.empty()) nombres.insert(std::move(n));
    }
    // Devices without a name are left out of the list, so it can end up empty even though several
    // matched.
    if (nombres.empty()) return std::string("Hay varios dispositivos parecidos. Usa un nombre mas especifico.");
    return "Hay varios dispositivos parecidos: " +
           util::unir(std::vector<std::string>(nombres.begin(), nombres.end()), ", ") + ".";
  }
  const json& d = dispositivos.front();
  std::string ip = ip_de(d);
  if (ip.empty()) return std::string(kSinIp);
  std::string nombre = nombre_dispositivo(d);
  if (cmd->canal && *cmd->canal > 0) {
    bool ok = _enviar_comando_wifi(ip, cmd->accion, cmd->canal);
    return respuesta(cmd->accion, ok, nombre + " canal " + std::to_string(*cmd->canal));
  }
  bool ok = _enviar_comando_wifi(ip, cmd->accion, std::nullopt);
  return respuesta(cmd->accion, ok, nombre);
}

void instalar_comandos_wifi() {
  // The handler receives the text as it was said, since the extraction deals with upper and lower
  // case itself.
  core::registrar_habilidad(
      {.nombre = "dispositivo_wifi",
       .manejar = [](const core::Solicitud& p) { return manejar_comando_dispositivo_wifi(p.texto); },
       .tema = "Dispositivos Wi-Fi",
       .ejemplos = {"enciende la luz de la sala"}});
}

}  // namespace kelo::devices
