#include <gtest/gtest.h>

#include "kelo/core/config.h"
#include "kelo/devices/mqtt_bandeja.h"
#include "kelo/devices/mqtt_puente.h"
#include "util/sync.h"

using kelo::devices::_parse_mqtt_payload;

namespace {

// An absent text means the payload carries no request.
struct Caso {
  const char* payload;
  std::optional<std::string> texto;
  std::optional<std::string> modo;
};

TEST(MqttPayload, Table) {
  // An empty "text" falls through to "texto", and a blank mode counts as none. A field of the
  // wrong type, such as a numeric text or mode, makes the whole payload plain text.
  const Caso casos[] = {
      {"enciende la luz", "enciende la luz", std::nullopt},
      {"  hola  ", "hola", std::nullopt},
      {R"({"text": "hola", "mode": "docs"})", "hola", "docs"},
      {R"({"text": "", "texto": "hola"})", "hola", std::nullopt},
      {R"({"texto": " hola ", "modo": "  "})", "hola", std::nullopt},
      {R"({"mode": "docs"})", std::nullopt, std::nullopt},
      {R"({"text": 5})", R"({"text": 5})", std::nullopt},
      {"{esto no es json}", "{esto no es json}", std::nullopt},
      {R"({"text": "a", "mode": 3})", R"({"text": "a", "mode": 3})", std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : casos) {
    auto [t, m] = _parse_mqtt_payload(c.payload);
    EXPECT_EQ(t, c.texto) << c.payload;
    EXPECT_EQ(m, c.modo) << c.payload;
  }
}

TEST(MqttBridge, DisabledDoesNothing) {
  auto cfg = kelo::core::config_por_defecto();
  kelo::devices::iniciar_mqtt_si_configurado(cfg);
  kelo::devices::mqtt_publicar("status", "x");  // no client: no effect, no crash
  // The base topic comes from the settings; an empty suffix must not leave a slash at the end.
  EXPECT_EQ(kelo::devices::_mqtt_topic("status"), "kelo/casa/status");
  EXPECT_EQ(kelo::devices::_mqtt_topic(""), "kelo/casa");
}

}  // namespace

namespace {

using kelo::devices::BandejaMqtt;
using kelo::devices::MensajeMqtt;

std::vector<std::string> payloads(const BandejaMqtt& b) {
  std::vector<std::string> out;
  for (const auto& m : b.mensajes()) out.push_back(m.sufijo + ":" + m.payload);
  return out;
}

// Sends through `b` as a connection would, recording what went and answering with
// consecutive message ids; `hasta` publishes succeed, the next one finds no connection.
struct Conexion {
  std::vector<std::string> enviados;
  int siguiente = 1;
  size_t hasta = 1000;
  void enviar(BandejaMqtt& b) {
    b.enviar_pendientes([this](const MensajeMqtt& m, int& mid) {
      if (enviados.size() >= hasta) return BandejaMqtt::Envio::esperar;
      if (m.payload == "roto") return BandejaMqtt::Envio::descartar;
      enviados.push_back(m.sufijo + ":" + m.payload);
      mid = siguiente++;
      return BandejaMqtt::Envio::hecho;
    });
  }
};

TEST(BandejaMqtt, KeepsTheNewestStatusAndTheLastFiftyOfEachTopicInOrder) {
  BandejaMqtt b;
  b.agregar({"status", "pensando", false});
  for (int i = 1; i <= 60; ++i) b.agregar({"response", "r" + std::to_string(i), false});
  b.agregar({"transcript", "t1", false});
  b.agregar({"status", "hablando", false});
  std::vector<std::string> esperado;
  for (int i = 11; i <= 60; ++i) esperado.push_back("response:r" + std::to_string(i));
  esperado.push_back("transcript:t1");
  esperado.push_back("status:hablando");
  EXPECT_EQ(payloads(b), esperado);
}

TEST(BandejaMqtt, SendsInOrderResumesAfterAFailureAndResendsWhatWasNeverWritten) {
  BandejaMqtt b;
  b.agregar({"status", "inactivo", false});
  b.agregar({"response", "uno", false});
  b.agregar({"response", "roto", false});  // refused for good: dropped, the rest goes on
  b.agregar({"response", "dos", false});
  b.agregar({"response", "tres", false});

  // The connection is lost after two publishes: the rest waits, in order.
  Conexion c1;
  c1.hasta = 2;
  c1.enviar(b);
  EXPECT_EQ(c1.enviados, (std::vector<std::string>{"status:inactivo", "response:uno"}));
  c1.hasta = 3;
  c1.enviar(b);  // what was handed is not handed twice on one connection
  EXPECT_EQ(c1.enviados, (std::vector<std::string>{"status:inactivo", "response:uno", "response:dos"}));
  b.entregado(1);  // the status was written
  b.entregado(2);  // "uno" too; "dos" was handed but never written

  // A new connection: what was not written goes again, and the status with it.
  b.nueva_conexion();
  Conexion c2;
  c2.enviar(b);
  EXPECT_EQ(c2.enviados, (std::vector<std::string>{"status:inactivo", "response:dos", "response:tres"}));
  for (int mid = 1; mid <= 3; ++mid) b.entregado(mid);
  EXPECT_TRUE(b.mensajes().empty());
  // The status stays for the next connection (a dashboard then sees the current state).
  b.nueva_conexion();
  Conexion c3;
  c3.enviar(b);
  EXPECT_EQ(c3.enviados, (std::vector<std::string>{"status:inactivo"}));
}

TEST(MqttTopics, BaseTopicsAndPrefixesThatCannotWorkAreNamed) {
  const std::string largo_bien(200, 'a');
  const std::string largo_mal(201, 'a');
  const std::string ene_200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "ñ";
    return s;
  }();
  struct CasoTema {
    std::string tema;
    std::string problema;
  } casos[] = {
      {"kelo/casa", ""},
      {"casa/cocina/ñandú", ""},
      {largo_bien, ""},
      {ene_200, ""},  // characters, not bytes
      {"casa/+/kelo", "no puede contener '+', '#' ni el carácter nulo"},
      {"kelo/#", "no puede contener '+', '#' ni el carácter nulo"},
      {std::string("ke\0lo", 5), "no puede contener '+', '#' ni el carácter nulo"},
      {"kelo\x1b[31m", "tiene caracteres de control"},
      {"kelo\tcasa", "tiene caracteres de control"},
      {"kelo\ncasa", "tiene caracteres de control"},
      {"kelo\x7f", "tiene caracteres de control"},
      {"kelo\xc2\x85", "tiene caracteres de control"},  // U+0085, a C1 control
      {"kelo\xff", "no es texto UTF-8 válido"},
      {"kelo\xc3", "no es texto UTF-8 válido"},          // cut in the middle of a character
      {"kelo\xed\xa0\x80", "no es texto UTF-8 válido"},  // a surrogate
      {"kelo\xef\xbf\xbf", "no es texto UTF-8 válido"},  // U+FFFF
      {largo_mal, "tiene más de 200 caracteres"},
      {ene_200 + "ñ", "tiene más de 200 caracteres"},
  };
  for (const auto& c : casos) EXPECT_EQ(kelo::devices::_problema_tema(c.tema), c.problema) << c.tema;
}

TEST(ColaSegura, ABoundedPutRefusesOnceFullAndTakesAgainAfterATake) {
  kelo::util::ColaSegura<int> q;
  int avisos = 0;
  q.al_cambiar([&] { ++avisos; });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.put_si_cabe(i, 3));
  EXPECT_FALSE(q.put_si_cabe(3, 3));
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(avisos, 3);  // a refused put wakes nobody
  EXPECT_EQ(q.get_nowait(), 0);
  EXPECT_TRUE(q.put_si_cabe(4, 3));
  std::vector<int> resto;
  while (auto v = q.get_nowait()) resto.push_back(*v);
  EXPECT_EQ(resto, (std::vector<int>{1, 2, 4}));
}

}  // namespace
