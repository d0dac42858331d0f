/*
 * Sets up the services an end-to-end test needs, derives the program's options from them and reads
 * its behaviour back through an MQTT client or the Telegram fake. SetUp() has to come before
 * opciones(), which takes addresses and keys from the services, and arrancar() then launches the
 * program. The topic helpers dereference the client, so iniciar_mqtt() or levantar_broker() must
 * have succeeded before they are used. They look at the messages that client has received, which
 * pedir() clears.
 */
#include "support/prueba_e2e.h"

#include "util/json_archivo.h"

namespace kelo::test {
namespace {
// The client's own user on a late broker.
constexpr const char* kUsuarioPrueba = "prueba";
constexpr const char* kClavePrueba = "clave-de-prueba";
}  // namespace

PruebaE2E::PruebaE2E(ServiciosE2E servicios) : servicios_(std::move(servicios)) {}

void PruebaE2E::SetUp() {
  if (servicios_.openai) ai_.start();
  if (servicios_.telegram) tg_.start();
  if (servicios_.broker_tarde) {
    // opciones() needs the port before the broker runs, so it is reserved here. Only the test
    // client's user is named now; the program's is admitted in levantar_broker().
    broker_.reserve({.user_password = std::make_pair(std::string(kUsuarioPrueba), std::string(kClavePrueba))});
  } else if (servicios_.broker) {
    ASSERT_TRUE(iniciar_mqtt());
  }
}

::testing::AssertionResult PruebaE2E::levantar_broker() {
  if (!broker_.restart()) return ::testing::AssertionFailure() << "mosquitto: " << broker_.error();
  auto cliente = std::make_unique<fakes::MqttTestClient>(broker_.host(), broker_.port(), kUsuarioPrueba, kClavePrueba);
  if (!cliente->connect()) return ::testing::AssertionFailure() << "MQTT connect: " << cliente->connack_code();
  if (!cliente->subscribe(servicios_.tema + "/#", 1)) return ::testing::AssertionFailure() << "MQTT subscribe";
  // Stored only once connected and subscribed, so a non-null mqtt_ means a client that is
  // listening.
  mqtt_ = std::move(cliente);
  if (!broker_.admit(kUsuarioKelo, kClaveKelo))
    return ::testing::AssertionFailure() << "mosquitto: " << broker_.error();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PruebaE2E::iniciar_mqtt() {
  // Makes a repeated call harmless, for instance from a test whose SetUp() has already started the
  // broker.
  if (mqtt_) return ::testing::AssertionSuccess();
  if (!broker_.start()) return ::testing::AssertionFailure() << "mosquitto: " << broker_.error();
  auto cliente = std::make_unique<fakes::MqttTestClient>(broker_.host(), broker_.port());
  if (!cliente->connect()) return ::testing::AssertionFailure() << "MQTT connect: " << cliente->connack_code();
  if (!cliente->subscribe(servicios_.tema + "/#")) return ::testing::AssertionFailure() << "MQTT subscribe";
  mqtt_ = std::move(cliente);
  return ::testing::AssertionSuccess();
}

OpcionesKelo PruebaE2E::opciones() const {
  OpcionesKelo op;
  util::json cfg = servicios_.openai ? config_prueba(ai_.api_key()) : config_prueba();
  if (servicios_.openai) op.openai_base_url = ai_.base_url();
  // A late broker has no client yet, but the program must still be given its address.
  if (mqtt_ || servicios_.broker_tarde) {
    activar_mqtt(cfg, broker_.host(), broker_.port(), servicios_.tema);
  }
  if (servicios_.broker_tarde) {
    cfg["MQTT_USER"] = kUsuarioKelo;
    cfg["MQTT_PASS"] = kClaveKelo;
  }
  if (servicios_.telegram) {
    cfg["TELEGRAM_TOKEN"] = tg_.token();
    op.telegram_api_url = tg_.base_url();
    op.probe_addr = "127.0.0.1:" + std::to_string(tg_.port());
  }
  op.config = cfg;
  return op;
}

::testing::AssertionResult PruebaE2E::arrancar(ProcesoKelo& kelo, std::chrono::seconds espera) {
  kelo.iniciar();
  // With a late broker nothing can announce "online" until levantar_broker(), so waiting here
  // would only time out.
  if (!mqtt_ || servicios_.broker_tarde) return ::testing::AssertionSuccess();
  if (mensaje(
          "status", [](const std::string& p) { return p.find("\"online\"") != std::string::npos; }, espera))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the MQTT bridge never came online"
                                       << (kelo.vivo() ? "" : " (the program has ended)") << "\n"
                                       << kelo.salida();
}

std::optional<fakes::MqttMessage> PruebaE2E::mensaje(const std::string& sufijo,
                                                     const std::function<bool(const std::string&)>& pred,
                                                     std::chrono::milliseconds espera) {
  // The topic must match exactly: "status" under "kelo/casa" is "kelo/casa/status", and deeper
  // topics are ignored although the subscription delivers them.
  const std::string t = tema(sufijo);
  return mqtt_->wait_for([&](const fakes::MqttMessage& m) { return m.topic == t && pred(m.payload); }, espera);
}

std::optional<fakes::MqttMessage> PruebaE2E::respuesta(const std::function<bool(const std::string&)>& pred,
                                                       std::chrono::milliseconds espera) {
  return mensaje("response", pred, espera);
}

namespace {
std::optional<std::string> estado_de(const std::string& payload) {
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // ends as absent.
  auto j = util::json::parse(payload, nullptr, false);
  if (!j.is_object() || !j.contains("state") || !j["state"].is_string()) return std::nullopt;
  return j["state"].get<std::string>();
}
}  // namespace

bool PruebaE2E::esperar_estado(const std::string& estado, std::chrono::milliseconds espera) {
  return mensaje(
             "status", [&](const std::string& p) { return estado_de(p) == estado; }, espera)
      .has_value();
}

bool PruebaE2E::esperar_fin_de_turno(std::chrono::milliseconds espera) {
  const std::string t = tema("status");
  return mqtt_->wait_until(
      [&](const std::vector<fakes::MqttMessage>& ms) {
        // Starts afresh on each call because the whole list is walked again. For online, inactivo,
        // pensando, inactivo, the first "inactivo" is passed over, "pensando" sets the flag and
        // the second "inactivo" ends the turn.
        bool ocupado = false;
        for (const auto& m : ms) {
          if (m.topic != t) continue;
          const auto e = estado_de(m.payload);
          if (!e) continue;
          if (*e == "inactivo") {
            // "online" and "offline" tell of the connection, not of a turn, so they do not count
            // as busy.
            if (ocupado) return true;
          } else if (*e != "online" && *e != "offline") {
            ocupado = true;
          }
        }
        return false;
      },
      espera);
}

std::vector<std::string> PruebaE2E::estados() const {
  std::vector<std::string> out;
  const std::string t = tema("status");
  for (const auto& m : mqtt_->messages())
    if (auto e = estado_de(m.payload); m.topic == t && e) out.push_back(*e);
  return out;
}

std::string PruebaE2E::pedir(const ProcesoKelo& kelo, const std::string& texto, std::chrono::milliseconds espera) {
  // Must precede the publish: a reply left from an earlier request would otherwise be returned as
  // this one's. It also drops earlier states, so estados() starts again from here.
  mqtt_->clear();
  mqtt_->publish(tema("cmd"), texto);
  auto r = mqtt_->wait_for_topic(tema("response"), espera);
  if (!r) {
    ADD_FAILURE() << "no reply to '" << texto << "'\n" << kelo.salida();
    return {};
  }
  return r->payload;
}

std::vector<fakes::SentMessage> PruebaE2E::esperar_envios(const std::string& method, size_t n,
                                                          std::chrono::milliseconds espera) {
  // The outcome of the wait is not passed on, so the list may hold fewer than `n` messages after a
  // time-out; callers should check its size.
  tg_.wait_for_sent(method, n, espera);
  return tg_.sent(method);
}

}  // namespace kelo::test
