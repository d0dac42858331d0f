#pragma once
// The settings of config.json as one typed object. Each key is declared once, with its
// type, its default, how its stored value is read and how a new one is written; its
// users ask it for the typed value, save through it and may follow its changes.
//
// The file stays the record cargar_config/guardar_config read and write (same layout,
// same keys in the same order); nothing is cached, so a hand edit is seen by the next
// read.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json_archivo.h"

namespace kelo::core {

// Reads config.json (config.h).
util::json cargar_config();

// A change subscription; the callback is not called any more once this is destroyed or
// reset (a call already under way on another thread still ends).
class Suscripcion {
 public:
  Suscripcion() = default;
  explicit Suscripcion(uint64_t id) : id_(id) {}
  Suscripcion(Suscripcion&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  Suscripcion& operator=(Suscripcion&& o) noexcept;
  Suscripcion(const Suscripcion&) = delete;
  Suscripcion& operator=(const Suscripcion&) = delete;
  ~Suscripcion() { cancelar(); }
  void cancelar();

 private:
  uint64_t id_ = 0;
};

// What every key has, whatever its type.
class AjusteBase {
 public:
  AjusteBase(const char* clave, util::json defecto) : clave_(clave), defecto_(std::move(defecto)) {}
  AjusteBase(const AjusteBase&) = delete;
  AjusteBase& operator=(const AjusteBase&) = delete;
  const std::string& clave() const { return clave_; }
  // The value a new file holds (and a record without the key stands for).
  const util::json& defecto() const { return defecto_; }
  // The stored value of `cfg` (the default when the key is missing).
  const util::json& guardado_de(const util::json& cfg) const;
  // The stored value as text, as the windows show it: text as is, numbers written as
  // Python writes them, true/false as "True"/"False", null as "".
  std::string texto_de(const util::json& cfg) const;

 private:
  std::string clave_;
  util::json defecto_;
};

// One key: `Valor` is what its users get, `Nuevo` what a writer gives.
template <class V, class N = V>
class Ajuste : public AjusteBase {
 public:
  using Valor = V;
  using Nuevo = N;
  using Leer = V (*)(const util::json& guardado, const util::json& defecto);
  using Escribir = util::json (*)(const N& nuevo, const util::json& defecto);
  Ajuste(const char* clave, util::json defecto, Leer leer, Escribir escribir)
      : AjusteBase(clave, std::move(defecto)), leer_(leer), escribir_(escribir) {}

  // The typed value held by a record.
  V de(const util::json& cfg) const { return leer_(guardado_de(cfg), defecto()); }
  // The typed value in config.json now.
  V valor() const;
  // What is stored for a new value.
  util::json a_guardar(const N& nuevo) const { return escribir_(nuevo, defecto()); }
  // Saves a new value (the other keys keep theirs).
  bool fijar(const N& nuevo) const;
  // `cb` gets the new value after every save that changed this key.
  Suscripcion al_cambiar(std::function<void(const V&)> cb) const;

 private:
  Leer leer_;
  Escribir escribir_;
};

// The types of the keys. Every reader is as tolerant as the file's hand editors need:
// a number where text is expected is read as its text, and so on.
namespace tipos {
// A stored value as text: text as is, numbers as Python writes them, true/false as
// "True"/"False", null as "".
std::string valor_a_texto(const util::json& v);
// Text as stored (not trimmed).
std::string leer_texto(const util::json& v, const util::json& defecto);
util::json escribir_texto(const std::string& nuevo, const util::json& defecto);
// On/off read as Python reads a truth value: null, false, 0, "" and empty containers
// are off, anything else ("False" too) is on.
bool leer_interruptor(const util::json& v, const util::json& defecto);
util::json escribir_interruptor(const bool& nuevo, const util::json& defecto);
// A port: a whole number 1..65535 written as text (a number too); anything else is the
// default. Written as text; an empty text stores the default.
int leer_puerto(const util::json& v, const util::json& defecto);
util::json escribir_puerto(const std::string& nuevo, const util::json& defecto);
// A base topic: blanks and then "/" dropped at both ends; empty means the default.
std::string leer_tema(const util::json& v, const util::json& defecto);
// A set of ids: text separated by commas, semicolons or white space.
std::set<std::string> leer_ids(const util::json& v, const util::json& defecto);
// Names and their ids: "nombre=id" pairs or a JSON object, names folded.
std::map<std::string, std::string> leer_nombres(const util::json& v, const util::json& defecto);
}  // namespace tipos

using AjusteTexto = Ajuste<std::string>;
using AjusteInterruptor = Ajuste<bool>;
using AjustePuerto = Ajuste<int, std::string>;
using AjusteTema = Ajuste<std::string>;
using AjusteIds = Ajuste<std::set<std::string>, std::string>;
using AjusteNombres = Ajuste<std::map<std::string, std::string>, std::string>;

namespace ajustes {
// The keys of config.json, in file order.
extern const AjusteTexto OPENAI_API_KEY;
extern const AjusteTexto puerto_forzado;
extern const AjusteTexto TELEGRAM_TOKEN;
extern const AjusteTexto TELEGRAM_CHAT_ID;
extern const AjusteIds TELEGRAM_ALLOWED_CHAT_IDS;
extern const AjusteNombres TELEGRAM_NAME_MAP;
extern const AjusteInterruptor MQTT_ENABLED;
extern const AjusteTexto MQTT_BROKER;
extern const AjustePuerto MQTT_PORT;
extern const AjusteTexto MQTT_USER;
extern const AjusteTexto MQTT_PASS;
extern const AjusteTema MQTT_BASE_TOPIC;
// All twelve, in file order.
const std::vector<const AjusteBase*>& todos();
}  // namespace ajustes

// The OpenAI key: the one of config.json, trimmed, or when it has none the environment
// variable OPENAI_API_KEY. The second form reads it from a record already loaded.
std::string clave_openai();
std::string clave_openai(const util::json& cfg);

// Several keys saved together: one read of the file, one save.
class Cambios {
 public:
  template <class V, class N>
  Cambios& poner(const Ajuste<V, N>& a, const std::type_identity_t<N>& nuevo) {
    pares_.emplace_back(a.clave(), a.a_guardar(nuevo));
    return *this;
  }
  const std::vector<std::pair<std::string, util::json>>& pares() const { return pares_; }

 private:
  std::vector<std::pair<std::string, util::json>> pares_;
};

// Reads config.json, sets the keys and saves the whole record (every other key, known
// or not, keeps its value and its place); false when the save failed. After a save
// every subscription to a key whose stored value changed is called once, on this
// thread, after the settings lock has been released. Saves are serialised, so two
// threads saving different keys never lose one another's change.
bool guardar_ajustes(const Cambios& cambios);

// `cb` gets the saved record once after every save that changed any of `claves`.
Suscripcion al_cambiar(std::initializer_list<const AjusteBase*> claves, std::function<void(const util::json&)> cb);

template <class V, class N>
V Ajuste<V, N>::valor() const {
  return de(cargar_config());
}

template <class V, class N>
bool Ajuste<V, N>::fijar(const N& nuevo) const {
  return guardar_ajustes(Cambios().poner(*this, nuevo));
}

template <class V, class N>
Suscripcion Ajuste<V, N>::al_cambiar(std::function<void(const V&)> cb) const {
  return core::al_cambiar({this}, [this, cb = std::move(cb)](const util::json& cfg) { cb(de(cfg)); });
}

}  // namespace kelo::core
