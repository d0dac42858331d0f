#include "kelo/devices/mqtt_puente.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <vector>

#include "kelo/core/ajustes.h"
#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/core/servicios.h"
#include "kelo/devices/mqtt_bandeja.h"
#include "kelo/devices/mqtt_descubrimiento.h"
#include "util/hex.h"
#include "util/http.h"
#include "util/json_archivo.h"
#include "util/log.h"
#include "util/parada.h"
#include "util/rutas.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::devices {
namespace {

constexpr const char* kOnline = "{\"state\": \"online\"}";
constexpr const char* kOffline = "{\"state\": \"offline\"}";
// Back-off of the connection attempts: 1, 2, 4 ... 60 s.
constexpr double kEsperaInicial = 1.0;
constexpr double kEsperaMaxima = 60.0;
// How much of a refused command the "busy" reply quotes.
constexpr size_t kCitaOrden = 60;

// What one configuration of the bridge asks for.
struct Ajustes {
  std::string broker;
  int port = 0;
  std::string user;  // empty: no credentials
  std::string pass;
  std::string base;
  bool descubrimiento = true;  // false: the discovery configs are cleared
  std::string prefijo_ha = PREFIJO_HA_POR_DEFECTO;
};

std::atomic<uint64_t> g_numeros{0};  // numbers of sessions and of connections, never reused

// One client's settings and what it has told the console (the client's user data).
struct Sesion {
  Ajustes a;
  std::string id_dispositivo;
  const uint64_t numero = ++g_numeros;
  std::atomic<bool> conectada{false};  // a CONNACK accepted at least once
  std::atomic<int> rechazo{0};         // code of the refusal last printed; 0 after a connection
  // The number of the connection that is up (from the CONNACK to the loss), or 0.
  std::atomic<uint64_t> conexion{0};
  // Rung by the network thread on every connection, for the thread that sends what waited.
  std::mutex aviso_m;
  std::condition_variable_any aviso;
  void avisar() {
    { std::lock_guard<std::mutex> lk(aviso_m); }
    aviso.notify_all();
  }
};

// Whether publishing means anything: before the start-up has read the settings messages
// wait (the update check may answer first); with MQTT off they are dropped.
enum class Modo { por_decidir, apagado, encendido };

std::mutex g_mtx;
mosquitto* g_cliente = nullptr;    // guarded by g_mtx; set while a connection is up or being kept
std::shared_ptr<Sesion> g_sesion;  // the session of g_cliente; guarded by g_mtx
std::string g_base;                // empty: the default base
Modo g_modo = Modo::por_decidir;   // guarded by g_mtx
BandejaMqtt g_bandeja;             // guarded by g_mtx
uint64_t g_vaciada = 0;            // the connection the waiting messages were sent on; guarded by g_mtx
core::HiloServicioPtr g_hilo;      // the thread of the current configuration; guarded by g_mtx
std::mutex g_config_mtx;           // one (re)configuration at a time

// Messages written to a connection (session number, message id), told by the network
// thread; taken by whoever holds g_mtx next. A leaf lock: nothing is called under it.
std::mutex g_entregas_m;
std::vector<std::pair<uint64_t, int>> g_entregas;

std::string recortar_tema(const std::string& s) { return util::strip_chars(util::trim(s), "/"); }

std::string client_id() { return "kelo-" + util::hex_aleatorio(4); }

void publicar_en(mosquitto* m, const std::string& tema, const std::string& payload, bool retain) {
  mosquitto_publish(m, nullptr, tema.c_str(), static_cast<int>(payload.size()), payload.data(), 0, retain);
}

// The retained discovery configs, or empty retained payloads that remove the entities.
void publicar_descubrimiento(mosquitto* m, const Sesion& s) {
  for (const auto& [tema, config] :
       configs_descubrimiento(s.a.prefijo_ha, s.a.base, s.id_dispositivo, !s.a.descubrimiento))
    publicar_en(m, tema, config, true);
}

// Under g_mtx: forgets what the current session has written.
void recoger_entregas() {
  std::vector<std::pair<uint64_t, int>> e;
  {
    std::lock_guard<std::mutex> lk(g_entregas_m);
    e.swap(g_entregas);
  }
  if (!g_sesion) return;
  for (const auto& [sesion, mid] : e)
    if (sesion == g_sesion->numero) g_bandeja.entregado(mid);
}

// Under g_mtx: hands what waits to the connection, when it is up and has had what waited
// before (so that nothing overtakes an older message).
void enviar_lo_pendiente() {
  if (!g_cliente || !g_sesion) return;
  recoger_entregas();
  const uint64_t c = g_sesion->conexion.load();
  if (c == 0 || c != g_vaciada) return;
  g_bandeja.enviar_pendientes([](const MensajeMqtt& m, int& mid) {
    const std::string tema = mqtt_tema(g_sesion->a.base, m.sufijo);
    int rc = mosquitto_publish(g_cliente, &mid, tema.c_str(), static_cast<int>(m.payload.size()), m.payload.data(), 0,
                               m.retain);
    if (rc == MOSQ_ERR_SUCCESS) return BandejaMqtt::Envio::hecho;
    if (rc == MOSQ_ERR_NO_CONN) return BandejaMqtt::Envio::esperar;
    util::log(std::string("⚠️ Error al publicar en MQTT: ") + mosquitto_strerror(rc));
    return BandejaMqtt::Envio::descartar;
  });
}

// The thread of a session, on every new connection: what waited goes out after the
// online status, and what is published from then on goes straight to the connection.
void vaciar_en_conexion(Sesion& s) {
  std::lock_guard<std::mutex> lk(g_mtx);
  const uint64_t c = s.conexion.load();
  if (c == 0 || c == g_vaciada || g_sesion.get() != &s) return;
  recoger_entregas();
  g_bandeja.nueva_conexion();
  g_vaciada = c;
  enviar_lo_pendiente();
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
  // QoS 1: the broker keeps what it has for us until we have acknowledged it.
  for (const char* suf : {"cmd", "command"}) {
    int r = mosquitto_subscribe(m, nullptr, mqtt_tema(s->a.base, suf).c_str(), 1);
    if (r != MOSQ_ERR_SUCCESS) util::log(std::string("⚠️ Error al suscribirse en MQTT: ") + mosquitto_strerror(r));
  }
  // The entities first, then the status that makes them available (one connection keeps
  // the order), then, from the session's thread, what waited for the connection.
  publicar_descubrimiento(m, *s);
  publicar_en(m, mqtt_tema(s->a.base, "status"), kOnline, true);
  const bool primera = !s->conectada.exchange(true);
  const bool tras_rechazo = s->rechazo.exchange(0) != 0;
  if (primera || tras_rechazo)
    util::log("📡 MQTT conectado a " + s->a.broker + ":" + std::to_string(s->a.port) + " (base: " + s->a.base + ")");
  s->conexion = ++g_numeros;
  s->avisar();
}

void on_disconnect(mosquitto*, void* ud, int) { static_cast<Sesion*>(ud)->conexion = 0; }

void on_publish(mosquitto*, void* ud, int mid) {
  std::lock_guard<std::mutex> lk(g_entregas_m);
  g_entregas.emplace_back(static_cast<Sesion*>(ud)->numero, mid);
}

// At most `n` characters of `texto`, with "…" when cut.
std::string cita(const std::string& texto, size_t n) {
  std::u32string u = util::a_u32(texto);
  if (u.size() <= n) return texto;
  u.resize(n);
  return util::a_utf8(u) + "…";
}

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
  // Only the beginning: a character takes at most 4 bytes (a cut one is dropped).
  const std::string citada = cita(t->substr(0, 4 * kCitaOrden + 4), kCitaOrden);
  if (core::mqtt_input_queue.put_si_cabe(core::Peticion{*t, modo}, MAX_ORDENES_EN_COLA)) return;
  // Refused, and told where it came from: nothing is dropped without a word.
  util::log("⚠️ Orden MQTT rechazada: ya hay " + std::to_string(MAX_ORDENES_EN_COLA) +
            " órdenes esperando. Orden: " + citada);
  mqtt_publicar("response", "Estoy ocupado: tengo " + std::to_string(MAX_ORDENES_EN_COLA) +
                                " órdenes pendientes y no puedo atender «" + citada +
                                "». Pídemelo de nuevo en un momento.");
}

// Why MQTT stays off with `tema` (trimmed from `crudo`) as `clave`, or empty. The bytes
// are checked as given: trimming would drop invalid ones silently.
std::string rechazo_tema(const std::string& clave, const std::string& crudo, const std::string& tema) {
  std::string p = _problema_tema(util::utf8_valido(crudo) == crudo ? tema : std::string("\xff"));
  if (p.empty()) return "";
  return "⚠️ " + clave + " no es válido: " + p + ". MQTT queda apagado.";
}

// The settings of the record, or absent (with the reason on the console) when the bridge
// stays off.
std::optional<Ajustes> leer_ajustes(const util::json& cfg) {
  namespace aj = core::ajustes;
  if (!aj::MQTT_ENABLED.de(cfg)) return std::nullopt;
  Ajustes a;
  a.broker = util::trim(aj::MQTT_BROKER.de(cfg));
  if (a.broker.empty()) {
    util::log("⚠️ MQTT habilitado, pero MQTT_BROKER esta vacio.");
    return std::nullopt;
  }
  a.port = aj::MQTT_PORT.de(cfg);
  a.base = aj::MQTT_BASE_TOPIC.de(cfg);
  if (std::string r = rechazo_tema("MQTT_BASE_TOPIC", aj::MQTT_BASE_TOPIC.texto_de(cfg), a.base); !r.empty()) {
    util::log(r);
    return std::nullopt;
  }
  a.user = util::trim(aj::MQTT_USER.de(cfg));
  if (!a.user.empty()) {
    a.pass = aj::MQTT_PASS.de(cfg);
    util::registrar_secreto(a.pass);
  }
  // Unset: the prefix Home Assistant uses by default; set but empty: no discovery.
  if (auto v = util::variable_entorno("KELO_HA_PREFIX")) {
    std::string p = recortar_tema(*v);
    if (p.empty()) {
      a.descubrimiento = false;
    } else if (p.find_first_of("+#") != std::string::npos) {
      util::log(
          "⚠️ KELO_HA_PREFIX no es válido: no puede contener '+' ni '#'. Sin descubrimiento de Home Assistant.");
      a.descubrimiento = false;
    } else if (std::string r = rechazo_tema("KELO_HA_PREFIX", *v, p); !r.empty()) {
      util::log(r);
      return std::nullopt;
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
  // Every packet goes out at once: a status right after the acknowledgement of a command
  // would otherwise wait for the broker's acknowledgement of that one (Nagle).
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  // The broker tells the program's end when the connection is lost without a goodbye.
  const std::string tema_estado = mqtt_tema(s.a.base, "status");
  mosquitto_will_set(m, tema_estado.c_str(), static_cast<int>(std::strlen(kOffline)), kOffline, 0, true);
  if (!s.a.user.empty()) mosquitto_username_pw_set(m, s.a.user.c_str(), s.a.pass.c_str());
  mosquitto_connect_callback_set(m, on_connect);
  mosquitto_disconnect_callback_set(m, on_disconnect);
  mosquitto_message_callback_set(m, on_message);
  mosquitto_publish_callback_set(m, on_publish);
  mosquitto_reconnect_delay_set(m, static_cast<unsigned>(kEsperaInicial), static_cast<unsigned>(kEsperaMaxima), true);
  return m;
}

// The life of one configuration, on a thread of the services: after the previous one has
// said goodbye, connect (trying again with back-off while the broker cannot be reached),
// hand the client to the library's network thread, send what waited on every connection,
// and at the stop publish the goodbye and disconnect.
void vida_del_puente(std::shared_ptr<Sesion> s, core::HiloServicioPtr anterior, std::stop_token st) {
  if (anterior) anterior->esperar();
  if (st.stop_requested()) return;
  s->id_dispositivo = id_dispositivo_ha();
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
    if (util::dormir_o_parar(st, espera)) {
      mosquitto_destroy(m);
      return;
    }
    espera = std::min(espera * 2, kEsperaMaxima);
  }
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    g_cliente = m;
    g_sesion = s;
  }
  mosquitto_loop_start(m);
  for (uint64_t vista = 0;;) {
    {
      std::unique_lock<std::mutex> lk(s->aviso_m);
      s->aviso.wait(lk, st, [&] { return s->conexion.load() != vista; });
    }
    if (st.stop_requested()) break;
    vista = s->conexion.load();
    vaciar_en_conexion(*s);
  }
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    if (g_cliente == m) g_cliente = nullptr;
  }
  // The goodbye: the retained status says the program is gone. A clean disconnection
  // discards the last will, so it is published here, before it (the network thread
  // sends the two packets in this order).
  publicar_en(m, mqtt_tema(s->a.base, "status"), kOffline, true);
  mosquitto_disconnect(m);
  mosquitto_loop_stop(m, false);
  {
    // What this connection wrote is not sent again by the next configuration.
    std::lock_guard<std::mutex> lk(g_mtx);
    if (g_sesion == s) {
      recoger_entregas();
      g_sesion.reset();
    }
  }
  mosquitto_destroy(m);
}

}  // namespace

std::string mqtt_tema(const std::string& base_cruda, const std::string& suffix) {
  std::string base = core::tipos::leer_tema(base_cruda, core::ajustes::MQTT_BASE_TOPIC.defecto());
  std::string suf = recortar_tema(suffix);
  if (suf.empty()) return base;
  return base + "/" + suf;
}

std::string _mqtt_topic(const std::string& suffix) {
  std::lock_guard<std::mutex> lk(g_mtx);
  return mqtt_tema(g_base, suffix);
}

std::string _problema_tema(const std::string& tema) {
  if (tema.find_first_of(std::string("+#\0", 3)) != std::string::npos)
    return "no puede contener '+', '#' ni el carácter nulo";
  // MQTT topics are UTF-8 without surrogates or noncharacters (the broker refuses them).
  const std::u32string u = util::a_u32(tema);
  const bool prohibido = std::any_of(u.begin(), u.end(),
                                     [](char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; });
  if (util::utf8_valido(tema) != tema || prohibido) return "no es texto UTF-8 válido";
  if (std::any_of(u.begin(), u.end(), [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }))
    return "tiene caracteres de control";
  if (u.size() > MAX_TEMA_MQTT) return "tiene más de " + std::to_string(MAX_TEMA_MQTT) + " caracteres";
  return "";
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
    if (a) {
      g_base = a->base;
      g_modo = Modo::encendido;
    } else {
      g_modo = Modo::apagado;
      g_bandeja.vaciar();
    }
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
  if (g_modo == Modo::apagado) return;
  g_bandeja.agregar(MensajeMqtt{suffix, payload, retain});
  enviar_lo_pendiente();
}

void detener_mqtt() {
  std::lock_guard<std::mutex> config(g_config_mtx);
  core::HiloServicioPtr hilo;
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    hilo = std::move(g_hilo);
    g_modo = Modo::apagado;
    g_bandeja.vaciar();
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

void instalar_mqtt() {
  core::instalar_mqtt(std::make_shared<PuenteMqtt>());
  // The bridge follows its settings: a save that changed any of them (the MQTT window's)
  // has the running bridge say goodbye and the new one take over, once per save.
  namespace aj = core::ajustes;
  static core::Suscripcion sigue;
  sigue = core::al_cambiar(
      {&aj::MQTT_ENABLED, &aj::MQTT_BROKER, &aj::MQTT_PORT, &aj::MQTT_USER, &aj::MQTT_PASS, &aj::MQTT_BASE_TOPIC},
      [](const util::json& cfg) { iniciar_mqtt_si_configurado(cfg); });
}

}  // namespace kelo::devices
