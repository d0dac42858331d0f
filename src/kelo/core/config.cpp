#include "kelo/core/config.h"

#include <sys/stat.h>

#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/estado.h"
#include "util/http.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/texto.h"

namespace kelo::core {
namespace {

std::mutex g_guardado;  // serialises saves from different threads
std::mutex g_ajustes;
AjustesTelegram g_tg;

std::string valor_a_texto(const util::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_number_float()) return util::repr_float(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return util::dump_python(v);
}

}  // namespace

util::json config_por_defecto() {
  util::json c = util::json::object();
  c["OPENAI_API_KEY"] = "";
  c["puerto_forzado"] = "";
  c["TELEGRAM_TOKEN"] = "";
  c["TELEGRAM_CHAT_ID"] = "";
  c["TELEGRAM_ALLOWED_CHAT_IDS"] = "";
  c["TELEGRAM_NAME_MAP"] = "";
  c["MQTT_ENABLED"] = false;
  c["MQTT_BROKER"] = "";
  c["MQTT_PORT"] = "1883";
  c["MQTT_USER"] = "";
  c["MQTT_PASS"] = "";
  c["MQTT_BASE_TOPIC"] = BASE_MQTT_POR_DEFECTO;
  return c;
}

std::string cfg_texto(const util::json& cfg, const std::string& clave) {
  if (!cfg.is_object() || !cfg.contains(clave)) return "";
  return valor_a_texto(cfg[clave]);
}

util::json cargar_config() {
  const std::string ruta = CONFIG_FILE();
  util::ResultadoJson r = util::cargar_json(ruta);
  if (!r.existe) {
    util::json def = config_por_defecto();
    {
      std::lock_guard<std::mutex> lk(g_guardado);
      std::string err = util::guardar_json(ruta, def, 4, util::MODO_PRIVADO);
      if (!err.empty()) util::log("⚠️ No se pudo guardar config.json: " + err);
    }
    util::log("⚠️ No se encontró " + ruta + ". Se creó uno nuevo.");
    util::log("   Edita ese archivo y pon tu OPENAI_API_KEY y (opcional) TELEGRAM_TOKEN.");
    return def;
  }
  if (!r || !r.valor->is_object()) {
    std::string e = r ? "el archivo no contiene un objeto JSON" : r.error;
    util::log("⚠️ Error leyendo " + ruta + ": " + e);
    util::log("   Usando configuración por defecto (sin API key ni Telegram).");
    return config_por_defecto();
  }
  util::json cfg = std::move(*r.valor);
  const util::json defecto = config_por_defecto();
  for (auto it = defecto.begin(); it != defecto.end(); ++it)
    if (!cfg.contains(it.key())) cfg[it.key()] = it.value();
  return cfg;
}

void guardar_config(const util::json& config) {
  std::lock_guard<std::mutex> lk(g_guardado);
  const std::string ruta = CONFIG_FILE();
  // A file the user broke by hand is kept aside instead of being overwritten.
  util::proteger_si_danado(ruta, util::FormaJson::objeto);
  // It holds the API key and the bot token: private on every save, whatever its mode.
  std::string err = util::guardar_json(ruta, config, 4, util::MODO_PRIVADO, util::AplicarModo::siempre);
  if (!err.empty()) {
    util::log("⚠️ No se pudo guardar config.json: " + err);
    return;
  }
  util::log("💾 Configuración actualizada (incluyendo TELEGRAM_CHAT_ID si se detectó).");
}

std::set<std::string> parsear_telegram_allowed_ids(const util::json& valor) {
  std::set<std::string> out;
  if (valor.is_null()) return out;
  std::string t = valor_a_texto(valor);
  if (t.empty()) return out;
  t = util::reemplazar_todo(util::reemplazar_todo(t, ";", " "), ",", " ");
  for (auto& p : util::dividir_espacios(t))
    if (!p.empty()) out.insert(p);
  return out;
}

std::map<std::string, std::string> parsear_telegram_name_map(const util::json& valor) {
  std::map<std::string, std::string> out;
  if (valor.is_null()) return out;
  std::vector<std::pair<std::string, std::string>> pares;
  if (valor.is_object()) {
    for (auto it = valor.begin(); it != valor.end(); ++it) pares.emplace_back(it.key(), valor_a_texto(it.value()));
  } else {
    std::string t = valor_a_texto(valor);
    if (t.empty()) return out;
    for (const auto& pieza : util::re::split("[,\n;]+", t)) {
      size_t eq = pieza.find('=');
      if (eq == std::string::npos) continue;
      pares.emplace_back(pieza.substr(0, eq), pieza.substr(eq + 1));
    }
  }
  for (const auto& [nombre, id] : pares) {
    std::string k = util::_normalizar_texto(util::trim(nombre));
    std::string v = util::trim(id);
    if (k.empty() || v.empty()) continue;
    out[k] = v;
  }
  return out;
}

AjustesTelegram ajustes_telegram() {
  std::lock_guard<std::mutex> lk(g_ajustes);
  return g_tg;
}

void actualizar_ajustes_telegram_desde_config(const util::json& cfg) {
  AjustesTelegram a;
  std::string token = util::trim(cfg_texto(cfg, "TELEGRAM_TOKEN"));
  std::string chat = util::trim(cfg_texto(cfg, "TELEGRAM_CHAT_ID"));
  if (!token.empty()) a.telegram_token = token;
  if (!chat.empty()) a.telegram_chat_id = chat;
  a.telegram_allowed_chat_ids = parsear_telegram_allowed_ids(util::trim(cfg_texto(cfg, "TELEGRAM_ALLOWED_CHAT_IDS")));
  if (a.telegram_allowed_chat_ids.empty() && a.telegram_chat_id)
    a.telegram_allowed_chat_ids.insert(*a.telegram_chat_id);
  a.telegram_name_map =
      parsear_telegram_name_map(cfg.contains("TELEGRAM_NAME_MAP") ? cfg["TELEGRAM_NAME_MAP"] : util::json(nullptr));
  if (a.telegram_token) util::registrar_secreto(*a.telegram_token);
  std::lock_guard<std::mutex> lk(g_ajustes);
  g_tg = std::move(a);
}

void actualizar_telegram_chat_id_nuevo(const std::string& chat_id) {
  {
    std::lock_guard<std::mutex> lk(g_ajustes);
    if (g_tg.telegram_chat_id) return;
    g_tg.telegram_chat_id = chat_id;
  }
  util::log("📲 TELEGRAM_CHAT_ID detectado automáticamente: " + chat_id);
  util::json cfg = cargar_config();
  cfg["TELEGRAM_CHAT_ID"] = chat_id;
  guardar_config(cfg);
}

}  // namespace kelo::core
