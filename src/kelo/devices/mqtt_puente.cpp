#include "kelo/devices/mqtt_puente.h"

#include <mosquitto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <system_error>

#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/core/servicios.h"
#include "util/hex.h"
#include "util/http.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/rutas.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::devices {
namespace {

constexpr const char* kOnline = "{\"state\": \"online\"}";
constexpr const char* kOffline = "{\"state\": \"offline\"}";
constexpr const char* kPrefijoHaDefecto = "homeassistant";
// Back-off of the connection attempts: 1, 2, 4 ... 60 s.
constexpr double kEsperaInicial = 1.0;
constexpr double kEsperaMaxima = 60.0;

// What one configuration of the bridge asks for.
struct Ajustes {
  std::string broker;
  int port = 1883;
  std::string user;  // empty: no credentials
  std::string pass;
  std::string base;
  bool descubrimiento = true;  // false: the discovery configs are cleared
  std::string prefijo_ha = kPrefijoHaDefecto;
};

// One client's settings and what it has told the console (the client's user data).
struct Sesion {
  Ajustes a;
  std::string id_dispositivo;
  std::atomic<bool> conectada{false};  // a CONNACK accepted at least once
  std::atomic<int> rechazo{0};         // code of the refusal last printed; 0 after a connection
};

std::mutex g_mtx;
mosquitto* g_cliente = nullptr;  // guarded by g_mtx; set while a connection is up or being kept
std::string g_base_cliente;      // the base of g_cliente; guarded by g_mtx
std::string g_base = "kelo/casa";
core::HiloServicioPtr g_hilo;  // the thread of the current configuration; guarded by g_mtx
std::mutex g_config_mtx;       // one (re)configuration at a time

std::string recortar_tema(const std::string& s) { return util::strip_chars(util::trim(s), "/"); }

std::string tema_con(const std::string& base_cruda, const std::string& suffix) {
  std::string base = base_cruda.empty() ? std::string("kelo/casa") : base_cruda;
  base = recortar_tema(base);
  std::string suf = recortar_tema(suffix);
  if (suf.empty()) return base;
  return base + "/" + suf;
}

// A topic that a client may publish to and filter on: no wildcard, no NUL.
bool tema_valido(const std::string& t) { return t.find_first_of(std::string("+#\0", 3)) == std::string::npos; }

std::string hex_aleatorio(size_t bytes) {
  std::string b(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(bytes)) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<char>(rd());
  }
  return util::a_hex(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

std::string client_id() { return "kelo-" + hex_aleatorio(4); }

bool id_valido(const std::string& s) {
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// The device identifier Home Assistant knows this installation by, kept in the state
// folder so that it survives restarts; made once.
std::string id_dispositivo() {
  namespace fs = std::filesystem;
  const fs::path ruta = util::BASE_DIR() / ARCHIVO_ID_DISPOSITIVO;
  {
    std::ifstream f(ruta);
    std::string s;
    if (f && std::getline(f, s) && id_valido(util::trim(s))) return util::trim(s);
  }
  std::string id = "kelo_" + hex_aleatorio(6);
  std::string error = util::escribir_atomico(ruta, id + "\n", 0600);
  if (!error.empty()) util::log("⚠️ No se pudo guardar el identificador de Home Assistant: " + error);
  return id;
}

void publicar_en(mosquitto* m, const std::string& tema, const std::string& payload, bool retain) {
  mosquitto_publish(m, nullptr, tema.c_str(), static_cast<int>(payload.size()), payload.data(), 0, retain);
}

struct EntidadHa {
  const char* componente;
  const char* objeto;
};
constexpr EntidadHa kEntidades[] = {{"sensor", "estado"}, {"sensor", "respuesta"}, {"text", "orden"}};

std::string tema_descubrimiento(const Sesion& s, const EntidadHa& e) {
  return s.a.prefijo_ha + "/" + e.componente + "/" + s.id_dispositivo + "/" + e.objeto + "/config";
}

util::json config_entidad(const Sesion& s, const EntidadHa& e) {
  const std::string& base = s.a.base;
  const std::string id = s.id_dispositivo;
  util::json c;
  const std::string obj = e.objeto;
  if (obj == "estado") {
    c["name"] = "Estado";
    c["state_topic"] = tema_con(base, "status");
    c["value_template"] = "{{ value_json.state }}";
    c["json_attributes_topic"] = tema_con(base, "status");
    c["json_attributes_template"] = "{{ {'detail': value_json.detail | default('')} | tojson }}";
    c["icon"] = "mdi:robot";
  } else if (obj == "respuesta") {
    c["name"] = "Última respuesta";
    c["state_topic"] = tema_con(base, "response");
    // A state holds at most 255 characters; the whole reply goes as an attribute.
    c["value_template"] = "{{ value[:255] }}";
    c["json_attributes_topic"] = tema_con(base, "response");
    c["json_attributes_template"] = "{{ {'texto': value} | tojson }}";
    c["icon"] = "mdi:message-text";
  } else {
    c["name"] = "Orden";
    c["command_topic"] = tema_con(base, "cmd");
    c["mode"] = "text";
    c["max"] = 255;
    c["icon"] = "mdi:microphone-message";
  }
  c["unique_id"] = id + "_" + obj;
  c["object_id"] = "kelo_" + obj;
  // Every status message says the program runs, except the goodbye and the last will.
  c["availability"] = util::json::array({util::json{
      {"topic", tema_con(base, "status")},
      {"value_template", "{{ 'offline' if value_json.state == 'offline' else 'online' }}"},
      {"payload_available", "online"},
      {"payload_not_available", "offline"},
  }});
  c["device"] = util::json{{"identifiers", util::json::array({id})},
                           {"name", "Kelo"},
                           {"manufacturer", "Kelo"},
                           {"model", "Asistente de voz"},
                           {"sw_version", core::APP_VERSION}};
  c["origin"] = util::json{{"name", "Kelo"}, {"sw_version", core::APP_VERSION}};
  return c;
}

// The retained discovery configs, or empty retained payloads that remove the entities.
void publicar_descubrimiento(mosquitto* m, const Sesion& s) {
  for (const EntidadHa& e : kEntidades) {
    publicar_en(m, tema_descubrimiento(s, e), s.a.descubrimiento ? config_entidad(s, e).dump() : std::string(), true);
  }
}

void on_connect(mosquitto* m, void* ud, int rc) {
  auto* s = static_cast<Sesion*>(ud);
  if (rc != 0) {
    // The client tries again at its reconnect delay; the refusal is told once.
    if (s->rechazo.exchange(rc) != rc) {
      if (rc == 4 || rc == 5)
        util::log("MQTT rechazó la conexión: usuario o contraseña incorrectos.");
      else
        util::log(std::string("MQTT rechazó la conexión: ") + mosquitto_connack_string(rc));
    }
    return;
  }
  for (const char* suf : {"cmd", "command"}) {
    int r = mosquitto_subscribe(m, nullptr, tema_con(s->a.base, suf).c_str(), 0);
    if (r != MOSQ_ERR_SUCCESS) util::log(std::string("⚠️ Error al suscribirse en MQTT: ") + mosquitto_strerror(r));
  }
  // The entities first, then the status that makes them available (one connection keeps
  // the order).
  publicar_descubrimiento(m, *s);
  publicar_en(m, tema_con(s->a.base, "status"), kOnline, true);
  const bool primera = !s->conectada.exchange(true);
  const bool tras_rechazo = s->rechazo.exchange(0) != 0;
  if (primera || tras_rechazo)
    util::log("📡 MQTT conectado a " + s->a.broker + ":" + std::to_string(s->a.port) + " (base: " + s->a.base + ")");
}

void on_disconnect(mosquitto*, void*, int) {}

void on_message(mosquitto*, void*, const mosquitto_message* msg) {
  if (msg && msg->payloadlen > static_cast<int>(MAX_ORDEN_MQTT)) {
    util::log("⚠️ Orden MQTT descartada: " + std::to_string(msg->payloadlen) + " bytes (máximo " +
              std::to_string(MAX_ORDEN_MQTT) + ").");
    return;
  }
  std::string texto;
  if (msg && msg->payload && msg->payloadlen > 0)
    texto = util::trim(
        util::utf8_valido(std::string(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen))));
  auto [t, modo] = _parse_mqtt_payload(texto);
  if (!t) return;
  core::mqtt_input_queue.put(core::Peticion{*t, modo});
}

bool habilitado(const util::json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

// The settings of the record, or absent (with the reason on the console) when the bridge
// stays off.
std::optional<Ajustes> leer_ajustes(const util::json& cfg) {
  if (!cfg.is_object() || !cfg.contains("MQTT_ENABLED") || !habilitado(cfg["MQTT_ENABLED"])) return std::nullopt;
  Ajustes a;
  a.broker = util::trim(core::cfg_texto(cfg, "MQTT_BROKER"));
  if (a.broker.empty()) {
    util::log("⚠️ MQTT habilitado, pero MQTT_BROKER esta vacio.");
    return std::nullopt;
  }
  {
    std::string p = util::trim(core::cfg_texto(cfg, "MQTT_PORT"));
    try {
      size_t usado = 0;
      int v = std::stoi(p, &usado);
      if (usado == p.size() && v > 0 && v < 65536) a.port = v;
    } catch (...) {
    }
  }
  a.base = recortar_tema(core::cfg_texto(cfg, "MQTT_BASE_TOPIC"));
  if (a.base.empty()) a.base = "kelo/casa";
  if (!tema_valido(a.base)) {
    util::log(
        "⚠️ MQTT_BASE_TOPIC no es válido: no puede contener '+', '#' ni el carácter nulo. MQTT queda apagado.");
    return std::nullopt;
  }
  a.user = util::trim(core::cfg_texto(cfg, "MQTT_USER"));
  if (!a.user.empty()) {
    a.pass = core::cfg_texto(cfg, "MQTT_PASS");
    util::registrar_secreto(a.pass);
  }
  // Unset: the prefix Home Assistant uses by default; set but empty: no discovery.
  if (auto v = util::variable_entorno("KELO_HA_PREFIX")) {
    std::string p = recortar_tema(*v);
    if (p.empty()) {
      a.descubrimiento = false;
    } else if (!tema_valido(p)) {
      util::log(
          "⚠️ KELO_HA_PREFIX no es válido: no puede contener '+' ni '#'. Sin descubrimiento de Home Assistant.");
      a.descubrimiento = false;
    } else {
      a.prefijo_ha = p;
    }
  }
  return a;
}

mosquitto* crear_cliente(Sesion& s) {
  mosquitto* m = mosquitto_new(client_id().c_str(), true, &s);
  if (!m) return nullptr;
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // The broker tells the program's end when the connection is lost without a goodbye.
  const std::string tema_estado = tema_con(s.a.base, "status");
  mosquitto_will_set(m, tema_estado.c_str(), static_cast<int>(std::strlen(kOffline)), kOffline, 0, true);
  if (!s.a.user.empty()) mosquitto_username_pw_set(m, s.a.user.c_str(), s.a.pass.c_str());
  mosquitto_connect_callback_set(m, on_connect);
  mosquitto_disconnect_callback_set(m, on_disconnect);
  mosquitto_message_callback_set(m, on_message);
  mosquitto_reconnect_delay_set(m, static_cast<unsigned>(kEsperaInicial), static_cast<unsigned>(kEsperaMaxima), true);
  return m;
}

// Waits `segundos`, or until the stop; true when the stop came.
bool dormir(std::stop_token st, double segundos) {
  std::mutex mx;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lk(mx);
  cv.wait_for(lk, st, std::chrono::duration<double>(segundos), [] { return false; });
  return st.stop_requested();
}

void esperar_parada(std::stop_token st) {
  std::mutex mx;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lk(mx);
  cv.wait(lk, st, [] { return false; });
}

// The life of one configuration, on a thread of the services: after the previous one has
// said goodbye, connect (trying again with back-off while the broker cannot be reached),
// hand the client to the library's network thread, and at the stop publish the goodbye
// and disconnect.
void vida_del_puente(std::shared_ptr<Sesion> s, core::HiloServicioPtr anterior, std::stop_token st) {
  if (anterior) anterior->esperar();
  if (st.stop_requested()) return;
  s->id_dispositivo = id_dispositivo();
  mosquitto* m = crear_cliente(*s);
  if (!m) {
    util::log("⚠️ No se pudo conectar a MQTT: no se pudo crear el cliente");
    return;
  }
  double espera = kEsperaInicial;
  bool avisado = false;
  for (;;) {
    int rc = mosquitto_connect(m, s->a.broker.c_str(), s->a.port, 30);
    if (rc == MOSQ_ERR_SUCCESS) break;
    if (!avisado) {
      std::string e = rc == MOSQ_ERR_ERRNO ? std::system_category().message(errno) : mosquitto_strerror(rc);
      util::log("⚠️ No se pudo conectar a MQTT: " + e + ". Se reintentará en segundo plano.");
      avisado = true;
    }
    if (dormir(st, espera)) {
      mosquitto_destroy(m);
      return;
    }
    espera = std::min(espera * 2, kEsperaMaxima);
  }
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    g_cliente = m;
    g_base_cliente = s->a.base;
  }
  mosquitto_loop_start(m);
  esperar_parada(st);
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    if (g_cliente == m) g_cliente = nullptr;
  }
  // The goodbye: the retained status says the program is gone. A clean disconnection
  // discards the last will, so it is published here, before it (the network thread
  // sends the two packets in this order).
  publicar_en(m, tema_con(s->a.base, "status"), kOffline, true);
  mosquitto_disconnect(m);
  mosquitto_loop_stop(m, false);
  mosquitto_destroy(m);
}

}  // namespace

std::string _mqtt_topic(const std::string& suffix) {
  std::lock_guard<std::mutex> lk(g_mtx);
  return tema_con(g_base, suffix);
}

std::pair<std::optional<std::string>, std::optional<std::string>> _parse_mqtt_payload(const std::string& payload) {
  std::string t = util::trim(payload);
  if (t.empty()) return {std::nullopt, std::nullopt};
  if (t.front() == '{' && t.back() == '}') {
    util::ResultadoJson r = util::parsear_json(t);
    try {
      if (!r || !r.valor->is_object()) throw std::runtime_error("not an object");
      const util::json& o = *r.valor;
      auto primero = [&](const char* a, const char* b) -> std::string {
        for (const char* k : {a, b}) {
          if (!o.contains(k) || o[k].is_null()) continue;
          if (!o[k].is_string()) throw std::runtime_error("not a string");
          std::string v = o[k].get<std::string>();
          if (!v.empty()) return v;
        }
        return "";
      };
      std::string texto = util::trim(primero("text", "texto"));
      std::string modo = util::trim(primero("mode", "modo"));
      if (texto.empty()) return {std::nullopt, std::nullopt};
      return {texto, modo.empty() ? std::nullopt : std::optional<std::string>(modo)};
    } catch (const std::exception&) {
      return {t, std::nullopt};
    }
  }
  return {t, std::nullopt};
}

void iniciar_mqtt_si_configurado(const util::json& cfg) {
  std::lock_guard<std::mutex> config(g_config_mtx);
  std::optional<Ajustes> a = leer_ajustes(cfg);
  core::HiloServicioPtr anterior;
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    anterior = std::move(g_hilo);
    if (a) g_base = a->base;
  }
  // The previous configuration says goodbye on its own thread; the new one waits for it.
  if (anterior) anterior->pedir_parada();
  if (!a) {
    // Kept while it says goodbye: the next bridge and detener_mqtt wait for it.
    std::lock_guard<std::mutex> lk(g_mtx);
    g_hilo = std::move(anterior);
    return;
  }
  static std::once_flag iniciada;
  std::call_once(iniciada, [] { mosquitto_lib_init(); });
  auto s = std::make_shared<Sesion>();
  s->a = std::move(*a);
  core::HiloServicioPtr hilo =
      core::lanzar_hilo("mqtt", [s, anterior](std::stop_token st) { vida_del_puente(s, anterior, st); });
  std::lock_guard<std::mutex> lk(g_mtx);
  g_hilo = std::move(hilo);
}

void mqtt_publicar(const std::string& suffix, const std::string& payload, bool retain) {
  std::lock_guard<std::mutex> lk(g_mtx);
  if (!g_cliente) return;
  int rc = mosquitto_publish(g_cliente, nullptr, tema_con(g_base_cliente, suffix).c_str(),
                             static_cast<int>(payload.size()), payload.data(), 0, retain);
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
    util::log(std::string("⚠️ Error al publicar en MQTT: ") + mosquitto_strerror(rc));
}

void detener_mqtt() {
  std::lock_guard<std::mutex> config(g_config_mtx);
  core::HiloServicioPtr hilo;
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    hilo = std::move(g_hilo);
  }
  if (hilo) hilo->detener();
}

namespace {

class PuenteMqtt : public core::Mqtt {
 public:
  void iniciar_mqtt(const util::json& cfg) override { iniciar_mqtt_si_configurado(cfg); }
  void mqtt_publicar(const std::string& sufijo, const std::string& payload, bool retain) override {
    devices::mqtt_publicar(sufijo, payload, retain);
  }
};

}  // namespace

void instalar_mqtt() { core::instalar_mqtt(std::make_shared<PuenteMqtt>()); }

}  // namespace kelo::devices
