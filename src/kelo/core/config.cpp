#include "kelo/core/config.h"

#include <sys/stat.h>

#include "kelo/core/ajustes.h"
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

using tipos::valor_a_texto;

// Has the in-memory Telegram settings follow every save that changes their keys.
void seguir_ajustes_telegram();

}  // namespace

util::json config_por_defecto() {
  util::json c = util::json::object();
  for (const AjusteBase* a : ajustes::todos()) c[a->clave()] = a->defecto();
  return c;
}

util::json cargar_config() {
  // Followed from before the first save that could change a Telegram key (every save
  // reads first).
  seguir_ajustes_telegram();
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

bool guardar_config(const util::json& config) {
  std::lock_guard<std::mutex> lk(g_guardado);
  const std::string ruta = CONFIG_FILE();
  // A file the user broke by hand is kept aside instead of being overwritten.
  util::proteger_si_danado(ruta, util::FormaJson::objeto);
  // It holds the API key and the bot token: private on every save, whatever its mode.
  std::string err = util::guardar_json(ruta, config, 4, util::MODO_PRIVADO, util::AplicarModo::siempre);
  if (!err.empty()) {
    util::log("⚠️ No se pudo guardar config.json: " + err);
    return false;
  }
  util::log("💾 Configuración actualizada (incluyendo TELEGRAM_CHAT_ID si se detectó).");
  return true;
}

// Commas, semicolons and blanks all separate ids, and the set drops repeats: "12, 34;34" gives 12
// and 34.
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
      // Only the first equals sign separates, so "ana=1=2" gives the name "ana" and the id "1=2".
      pares.emplace_back(pieza.substr(0, eq), pieza.substr(eq + 1));
    }
  }
  // Both input forms meet here. Names are normalised before they become keys, so two spellings
  // with the same normal form share one entry and the later pair wins.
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

namespace {

std::optional<std::string> presente(const std::string& t) {
  std::string r = util::trim(t);
  return r.empty() ? std::nullopt : std::optional<std::string>(r);
}

// The allowed chats: the listed ones, or the owner's chat alone when none is listed.
std::set<std::string> permitidos(const util::json& cfg, const std::optional<std::string>& chat) {
  std::set<std::string> ids = ajustes::TELEGRAM_ALLOWED_CHAT_IDS.de(cfg);
  if (ids.empty() && chat) ids.insert(*chat);
  return ids;
}

}  // namespace

void actualizar_ajustes_telegram_desde_config(const util::json& cfg) {
  AjustesTelegram a;
  a.telegram_token = presente(ajustes::TELEGRAM_TOKEN.de(cfg));
  a.telegram_chat_id = presente(ajustes::TELEGRAM_CHAT_ID.de(cfg));
  a.telegram_allowed_chat_ids = permitidos(cfg, a.telegram_chat_id);
  a.telegram_name_map = ajustes::TELEGRAM_NAME_MAP.de(cfg.is_object() ? cfg : util::json::object());
  if (a.telegram_token) util::registrar_secreto(*a.telegram_token);
  std::lock_guard<std::mutex> lk(g_ajustes);
  g_tg = std::move(a);
}

namespace {

// Each running value is derived again from the keys it comes from when one of them
// changed; the others stay as they were (the owner's chat learnt by the bot loop changes
// that id and the allowed chats it stands in for, nothing else).
struct SeguimientoTelegram {
  Suscripcion token = ajustes::TELEGRAM_TOKEN.al_cambiar([](const std::string& t) {
    std::optional<std::string> v = presente(t);
    if (v) util::registrar_secreto(*v);
    std::lock_guard<std::mutex> lk(g_ajustes);
    g_tg.telegram_token = v;
  });
  Suscripcion chat =
      al_cambiar({&ajustes::TELEGRAM_CHAT_ID, &ajustes::TELEGRAM_ALLOWED_CHAT_IDS}, [](const util::json& cfg) {
        std::optional<std::string> c = presente(ajustes::TELEGRAM_CHAT_ID.de(cfg));
        std::set<std::string> ids = permitidos(cfg, c);
        std::lock_guard<std::mutex> lk(g_ajustes);
        g_tg.telegram_chat_id = c;
        g_tg.telegram_allowed_chat_ids = std::move(ids);
      });
  Suscripcion nombres = ajustes::TELEGRAM_NAME_MAP.al_cambiar([](const std::map<std::string, std::string>& m) {
    std::lock_guard<std::mutex> lk(g_ajustes);
    g_tg.telegram_name_map = m;
  });
};

void seguir_ajustes_telegram() { static const SeguimientoTelegram seguimiento; }

}  // namespace

void actualizar_telegram_chat_id_nuevo(const std::string& chat_id) {
  {
    std::lock_guard<std::mutex> lk(g_ajustes);
    if (g_tg.telegram_chat_id) return;
    g_tg.telegram_chat_id = chat_id;
  }
  util::log("📲 TELEGRAM_CHAT_ID detectado automáticamente: " + chat_id);
  ajustes::TELEGRAM_CHAT_ID.fijar(chat_id);
}

}  // namespace kelo::core
