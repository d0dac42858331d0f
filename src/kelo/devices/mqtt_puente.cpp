#include "kelo/devices/mqtt_puente.h"

#include <mosquitto.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/core/servicios.h"
#include "util/http.h"
#include "util/log.h"
#include "util/texto.h"

namespace kelo::devices {
namespace {

std::mutex g_mtx;
mosquitto* g_cliente = nullptr;  // guarded by g_mtx
std::string g_base = "kelo/casa";
std::unique_ptr<std::string> g_base_usuario;  // user data of the client; guarded by g_mtx
constexpr const char* kOffline = "{\"state\": \"offline\"}";

std::string recortar_tema(const std::string& s) { return util::strip_chars(util::trim(s), "/"); }

std::string tema_con(const std::string& base_cruda, const std::string& suffix) {
  std::string base = base_cruda.empty() ? std::string("kelo/casa") : base_cruda;
  base = recortar_tema(base);
  std::string suf = recortar_tema(suffix);
  if (suf.empty()) return base;
  return base + "/" + suf;
}

std::string client_id() {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) {
    for (auto& x : b) x = static_cast<unsigned char>(std::rand());
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "kelo-%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
  return buf;
}

void on_connect(mosquitto* m, void* ud, int /*rc*/) {
  std::string base = ud ? *static_cast<std::string*>(ud) : std::string();
  if (base.empty()) {
    std::lock_guard<std::mutex> lk(g_mtx);
    base = g_base;
  }
  for (const char* suf : {"cmd", "command"}) {
    int rc = mosquitto_subscribe(m, nullptr, tema_con(base, suf).c_str(), 0);
    if (rc != MOSQ_ERR_SUCCESS) util::log(std::string("⚠️ MQTT subscribe error: ") + mosquitto_strerror(rc));
  }
  const std::string online = "{\"state\": \"online\"}";
  mosquitto_publish(m, nullptr, tema_con(base, "status").c_str(), static_cast<int>(online.size()), online.data(), 0,
                    true);
}

void on_disconnect(mosquitto*, void*, int) {}

void on_message(mosquitto*, void*, const mosquitto_message* msg) {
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
  if (!cfg.is_object() || !cfg.contains("MQTT_ENABLED") || !habilitado(cfg["MQTT_ENABLED"])) return;
  std::string broker = util::trim(core::cfg_texto(cfg, "MQTT_BROKER"));
  if (broker.empty()) {
    util::log("⚠️ MQTT habilitado, pero MQTT_BROKER esta vacio.");
    return;
  }
  int port = 1883;
  {
    std::string p = util::trim(core::cfg_texto(cfg, "MQTT_PORT"));
    try {
      size_t usado = 0;
      int v = std::stoi(p, &usado);
      if (usado == p.size() && v > 0 && v < 65536) port = v;
    } catch (...) {
    }
  }
  std::string base = recortar_tema(core::cfg_texto(cfg, "MQTT_BASE_TOPIC"));
  if (base.empty()) base = "kelo/casa";
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    g_base = base;
  }
  mosquitto_lib_init();
  auto ud = std::make_unique<std::string>(base);  // lives as long as the client
  mosquitto* m = mosquitto_new(client_id().c_str(), true, ud.get());
  if (!m) {
    util::log("⚠️ No se pudo conectar a MQTT: no se pudo crear el cliente");
    return;
  }
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // The broker tells the program's end when the connection is lost without a goodbye.
  const std::string tema_estado = tema_con(base, "status");
  mosquitto_will_set(m, tema_estado.c_str(), static_cast<int>(std::strlen(kOffline)), kOffline, 0, true);
  std::string user = util::trim(core::cfg_texto(cfg, "MQTT_USER"));
  if (!user.empty()) {
    std::string pass = core::cfg_texto(cfg, "MQTT_PASS");
    util::registrar_secreto(pass);
    mosquitto_username_pw_set(m, user.c_str(), pass.c_str());
  }
  mosquitto_connect_callback_set(m, on_connect);
  mosquitto_disconnect_callback_set(m, on_disconnect);
  mosquitto_message_callback_set(m, on_message);
  mosquitto_reconnect_delay_set(m, 1, 30, true);
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    g_cliente = m;
  }
  int rc = mosquitto_connect(m, broker.c_str(), port, 30);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::string e = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
    {
      std::lock_guard<std::mutex> lk(g_mtx);
      g_cliente = nullptr;
    }
    mosquitto_destroy(m);
    util::log("⚠️ No se pudo conectar a MQTT: " + e);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    g_base_usuario = std::move(ud);
  }
  mosquitto_loop_start(m);
  // The client's network thread belongs to the library: the program's stop ends it.
  core::al_parar(detener_mqtt);
  util::log("📡 MQTT conectado a " + broker + ":" + std::to_string(port) + " (base: " + base + ")");
}

void mqtt_publicar(const std::string& suffix, const std::string& payload, bool retain) {
  std::lock_guard<std::mutex> lk(g_mtx);
  if (!g_cliente) return;
  int rc = mosquitto_publish(g_cliente, nullptr, tema_con(g_base, suffix).c_str(), static_cast<int>(payload.size()),
                             payload.data(), 0, retain);
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
    util::log(std::string("⚠️ MQTT publish error: ") + mosquitto_strerror(rc));
}

void detener_mqtt() {
  mosquitto* m = nullptr;
  std::unique_ptr<std::string> ud;
  std::string tema_estado;
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    m = g_cliente;
    g_cliente = nullptr;
    ud = std::move(g_base_usuario);
    tema_estado = tema_con(g_base, "status");
  }
  if (!m) return;
  // The goodbye: the retained status says the program is gone. A clean disconnection
  // discards the last will, so it is published here, before it (the network thread
  // sends the two packets in this order).
  mosquitto_publish(m, nullptr, tema_estado.c_str(), static_cast<int>(std::strlen(kOffline)), kOffline, 0, true);
  mosquitto_disconnect(m);
  mosquitto_loop_stop(m, false);
  mosquitto_destroy(m);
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
