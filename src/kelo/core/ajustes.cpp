/*
 * Defines the settings, converts their stored JSON to typed values and back, and saves changes
 * while telling those who follow them. A read takes the stored value or the default and passes it
 * to the key's reader; a write passes through the key's writer into Cambios and from there to
 * guardar_ajustes. One lock covers the whole read-change-save and another only the subscription
 * list. Callbacks run under neither, so a callback may itself save settings or subscribe.
 */
#include "kelo/core/ajustes.h"

#include <algorithm>
#include <mutex>

#include "kelo/core/config.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::core {

// ---------------------------------------------------------------- the keys

namespace ajustes {
const AjusteTexto OPENAI_API_KEY{"OPENAI_API_KEY", "", tipos::leer_texto, tipos::escribir_texto};
const AjusteTexto puerto_forzado{"puerto_forzado", "", tipos::leer_texto, tipos::escribir_texto};
const AjusteTexto TELEGRAM_TOKEN{"TELEGRAM_TOKEN", "", tipos::leer_texto, tipos::escribir_texto};
const AjusteTexto TELEGRAM_CHAT_ID{"TELEGRAM_CHAT_ID", "", tipos::leer_texto, tipos::escribir_texto};
// Stored as the raw text and parsed into a set at each read, so the user's own spelling of the
// list survives in the file.
const AjusteIds TELEGRAM_ALLOWED_CHAT_IDS{"TELEGRAM_ALLOWED_CHAT_IDS", "", tipos::leer_ids, tipos::escribir_texto};
const AjusteNombres TELEGRAM_NAME_MAP{"TELEGRAM_NAME_MAP", "", tipos::leer_nombres, tipos::escribir_texto};
const AjusteInterruptor MQTT_ENABLED{"MQTT_ENABLED", false, tipos::leer_interruptor, tipos::escribir_interruptor};
const AjusteTexto MQTT_BROKER{"MQTT_BROKER", "", tipos::leer_texto, tipos::escribir_texto};
const AjustePuerto MQTT_PORT{"MQTT_PORT", "1883", tipos::leer_puerto, tipos::escribir_puerto};
const AjusteTexto MQTT_USER{"MQTT_USER", "", tipos::leer_texto, tipos::escribir_texto};
const AjusteTexto MQTT_PASS{"MQTT_PASS", "", tipos::leer_texto, tipos::escribir_texto};
const AjusteTema MQTT_BASE_TOPIC{"MQTT_BASE_TOPIC", "kelo/casa", tipos::leer_tema, tipos::escribir_texto};

// Kept by hand: a new key must be added here as well, at its place in the file order.
const std::vector<const AjusteBase*>& todos() {
  static const std::vector<const AjusteBase*> lista = {
      &OPENAI_API_KEY,    &puerto_forzado, &TELEGRAM_TOKEN, &TELEGRAM_CHAT_ID, &TELEGRAM_ALLOWED_CHAT_IDS,
      &TELEGRAM_NAME_MAP, &MQTT_ENABLED,   &MQTT_BROKER,    &MQTT_PORT,        &MQTT_USER,
      &MQTT_PASS,         &MQTT_BASE_TOPIC};
  return lista;
}
}  // namespace ajustes

std::string clave_openai() { return clave_openai(cargar_config()); }

std::string clave_openai(const util::json& cfg) {
  std::string k = util::trim(ajustes::OPENAI_API_KEY.de(cfg));
  // A key of only blanks in the record counts as missing, so the environment can still supply it.
  if (k.empty()) k = util::trim(util::entorno("OPENAI_API_KEY"));
  return k;
}

// ---------------------------------------------------------------- reading

const util::json& AjusteBase::guardado_de(const util::json& cfg) const {
  // A record that is not an object reads as all defaults. A key present with null is not missing:
  // the null is returned and the reader decides. The result may refer into cfg, which must outlive
  // it.
  if (!cfg.is_object()) return defecto_;
  auto it = cfg.find(clave_);
  return it == cfg.end() ? defecto_ : *it;
}

std::string AjusteBase::texto_de(const util::json& cfg) const { return tipos::valor_a_texto(guardado_de(cfg)); }

namespace tipos {

std::string valor_a_texto(const util::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_number_float()) return util::repr_float(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return util::dump_python(v);
}

std::string leer_texto(const util::json& v, const util::json&) { return valor_a_texto(v); }
util::json escribir_texto(const std::string& nuevo, const util::json&) { return nuevo; }

bool leer_interruptor(const util::json& v, const util::json&) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}
util::json escribir_interruptor(const bool& nuevo, const util::json&) { return nuevo; }

namespace {
// A whole port number in `t` (trimmed), or 0.
int puerto_de_texto(const std::string& t) {
  const std::string p = util::trim(t);
  try {
    size_t usado = 0;
    int v = std::stoi(p, &usado);
    // stoi stops at the first character that is no digit, so usado must reach the end: "1883x" is
    // refused, not read as 1883. Empty text and numbers too big for an int throw and end as 0 too.
    if (usado == p.size() && v > 0 && v < 65536) return v;
  } catch (...) {
  }
  return 0;
}
}  // namespace

int leer_puerto(const util::json& v, const util::json& defecto) {
  // 0 is never a valid port, so it can mean unreadable: "70000" gives 0 and the default "1883" is
  // then read as 1883.
  if (int p = puerto_de_texto(valor_a_texto(v))) return p;
  return puerto_de_texto(valor_a_texto(defecto));
}
util::json escribir_puerto(const std::string& nuevo, const util::json& defecto) {
  return nuevo.empty() ? defecto : util::json(nuevo);
}

std::string leer_tema(const util::json& v, const util::json& defecto) {
  // " /kelo/casa/ " becomes "kelo/casa"; a value of slashes alone ends up empty and takes the
  // default.
  std::string t = util::strip_chars(util::trim(valor_a_texto(v)), "/");
  return t.empty() ? util::strip_chars(util::trim(valor_a_texto(defecto)), "/") : t;
}

std::set<std::string> leer_ids(const util::json& v, const util::json&) {
  return parsear_telegram_allowed_ids(util::trim(valor_a_texto(v)));
}

std::map<std::string, std::string> leer_nombres(const util::json& v, const util::json&) {
  // The JSON value itself is passed on, not its text, because an object is accepted besides
  // "nombre=id" pairs.
  return parsear_telegram_name_map(v);
}

}  // namespace tipos

// ---------------------------------------------------------------- saving and following

namespace {

// One subscription, not changed once listed. It is shared so that a save can copy the pointer out
// and call cb without holding the list's lock.
struct Entrada {
  uint64_t id;
  std::vector<std::string> claves;
  std::function<void(const util::json&)> cb;
};

// Never destroyed: a subscription held by a static may end after them.
std::mutex& cerrojo_ajustes() {  // one read-change-save at a time
  static auto* m = new std::mutex;
  return *m;
}
std::mutex& cerrojo_suscripciones() {  // a leaf lock: no callback runs under it
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::shared_ptr<const Entrada>>& suscripciones() {
  static auto* v = new std::vector<std::shared_ptr<const Entrada>>;
  return *v;
}
uint64_t g_siguiente = 0;  // guarded by cerrojo_suscripciones()

}  // namespace

Suscripcion& Suscripcion::operator=(Suscripcion&& o) noexcept {
  if (this != &o) {
    // The subscription held so far must end first: overwriting its id would leave its callback
    // listed with nothing able to cancel it.
    cancelar();
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void Suscripcion::cancelar() {
  // 0 marks an object that was moved from, already cancelled or never subscribed.
  if (id_ == 0) return;
  std::lock_guard<std::mutex> lk(cerrojo_suscripciones());
  auto& v = suscripciones();
  v.erase(std::remove_if(v.begin(), v.end(), [this](const auto& e) { return e->id == id_; }), v.end());
  id_ = 0;
}

Suscripcion al_cambiar(std::initializer_list<const AjusteBase*> claves, std::function<void(const util::json&)> cb) {
  auto e = std::make_shared<Entrada>();
  for (const AjusteBase* a : claves) e->claves.push_back(a->clave());
  e->cb = std::move(cb);
  std::lock_guard<std::mutex> lk(cerrojo_suscripciones());
  // Incremented before use, so ids start at 1 and never collide with the 0 of an empty
  // Suscripcion.
  e->id = ++g_siguiente;
  suscripciones().push_back(e);
  return Suscripcion(e->id);
}

bool guardar_ajustes(const Cambios& cambios) {
  std::vector<std::string> cambiadas;
  util::json cfg;
  {
    std::lock_guard<std::mutex> lk(cerrojo_ajustes());
    // Read under the lock, so a change another thread has just saved is carried over.
    cfg = cargar_config();
    for (const auto& [clave, nuevo] : cambios.pares()) {
      auto it = cfg.find(clave);
      // Compared with the stored value, not the typed one: a missing key counts as changed even
      // when set to its default, and so does the number 1883 replaced by the text "1883".
      if (it == cfg.end() || *it != nuevo) cambiadas.push_back(clave);
      cfg[clave] = nuevo;
    }
    // Followers hear only of values that were saved.
    if (!guardar_config(cfg)) return false;
  }
  // The file has been written even when nothing changed; only the callbacks are skipped.
  if (cambiadas.empty()) return true;
  std::vector<std::shared_ptr<const Entrada>> avisar;
  {
    std::lock_guard<std::mutex> lk(cerrojo_suscripciones());
    for (const auto& e : suscripciones())
      if (std::any_of(e->claves.begin(), e->claves.end(), [&](const std::string& k) {
            return std::find(cambiadas.begin(), cambiadas.end(), k) != cambiadas.end();
          }))
        avisar.push_back(e);
  }
  // Called in order of subscription. A callback that throws ends the round and its exception
  // reaches the saver, although the file is already written.
  for (const auto& e : avisar) e->cb(cfg);
  return true;
}

}  // namespace kelo::core
