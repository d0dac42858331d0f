// A base topic that cannot work keeps MQTT off in the real binary: one line says why and
// nothing reaches the broker, while the rest of the assistant starts as usual.
#include <gtest/gtest.h>

#include <string>

#include "support/prueba_e2e.h"

namespace kelo::test {
namespace {
using namespace std::chrono_literals;

class TemaInvalidoE2E : public PruebaE2E {};

TEST_F(TemaInvalidoE2E, UnTemaBaseQueNoPuedeFuncionarDejaMqttApagadoYNadaLlegaAlBroker) {
  struct Caso {
    std::string tema;
    std::string linea;
  } casos[] = {
      {"kelo\x1b[2Jcasa", "⚠️ MQTT_BASE_TOPIC no es válido: tiene caracteres de control. MQTT queda apagado."},
      {"kelo/\xef\xbf\xbf", "⚠️ MQTT_BASE_TOPIC no es válido: no es texto UTF-8 válido. MQTT queda apagado."},
      {std::string(201, 'k'),
       "⚠️ MQTT_BASE_TOPIC no es válido: tiene más de 200 caracteres. MQTT queda apagado."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linea);
    fakes::MqttTestClient todo(broker_.host(), broker_.port());
    ASSERT_TRUE(todo.connect());
    ASSERT_TRUE(todo.subscribe("#", 1));
    OpcionesKelo op = opciones();
    (*op.config)["MQTT_BASE_TOPIC"] = c.tema;
    ProcesoKelo kelo(op);
    kelo.iniciar();
    ASSERT_TRUE(kelo.esperar_linea(c.linea, 60)) << kelo.salida();
    ASSERT_TRUE(kelo.esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...", 60)) << kelo.salida();
    EXPECT_EQ(kelo.contar("MQTT conectado"), 0u) << kelo.salida();
    // Whatever the program had published would be in before this mark comes back.
    ASSERT_TRUE(todo.publish("prueba/marca", "fin", false, 1));
    ASSERT_TRUE(todo.wait_for_topic("prueba/marca", 10s));
    for (const auto& m : todo.messages()) EXPECT_EQ(m.topic, "prueba/marca") << m.payload;
    EXPECT_TRUE(kelo.vivo()) << kelo.salida();
  }
}

}  // namespace
}  // namespace kelo::test
