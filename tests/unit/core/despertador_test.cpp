// The main loop's wake-up: every source the loop takes work from rings it, a ring is kept
// until the loop has looked, and a ring after the look ends the next wait.
#include "kelo/core/despertador.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "kelo/core/estado.h"
#include "support/estado_global.h"

namespace core = kelo::core;

namespace {

class DespertadorTest : public kelo::test::PruebaAislada {
 protected:
  void SetUp() override { core::despertador_bucle().vaciar(); }
  void TearDown() override { core::despertador_bucle().vaciar(); }
};

TEST_F(DespertadorTest, CadaFuenteDelBucleLoDespierta) {
  struct Caso {
    std::string fuente;
    std::function<void()> cambiar;
  };
  const std::vector<Caso> casos = {
      {"texto de la ventana",
       [] {
         core::ui_input_queue.put(core::Peticion{"hola", std::nullopt});
       }},
      {"orden por MQTT",
       [] {
         core::mqtt_input_queue.put(core::Peticion{"hola", std::string("normal")});
       }},
      {"puerto elegido", [] { core::ui_port_queue.put("/dev/ttyUSB0"); }},
      {"tecla o Enter", [] { core::mic_trigger_event.set(); }},
      {"aviso que empieza a escuchar", [] { core::aviso_local_listening_event.set(); }},
      {"aviso que deja de escuchar", [] { core::aviso_local_listening_event.clear(); }},
  };
  core::Despertador& d = core::despertador_bucle();
  for (const auto& c : casos) {
    EXPECT_FALSE(d.esperar(0)) << c.fuente;
    // From another thread, as the producers do: the waiting loop wakes.
    auto espera = std::async(std::launch::async, [&d] { return d.esperar(30.0); });
    c.cambiar();
    ASSERT_EQ(espera.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.fuente;
    EXPECT_TRUE(espera.get()) << c.fuente;
    // Kept until the loop looks.
    EXPECT_TRUE(d.esperar(0)) << c.fuente;
    d.vaciar();
  }
  core::ui_input_queue.clear();
  core::mqtt_input_queue.clear();
  core::ui_port_queue.clear();
}

TEST_F(DespertadorTest, UnToqueAntesDeEsperarNoSePierde) {
  core::Despertador d;
  d.despertar();
  d.despertar();
  EXPECT_TRUE(d.esperar(30.0));
  d.vaciar();  // both at once: the loop looks once for what came before
  EXPECT_FALSE(d.esperar(0));
  d.despertar();
  EXPECT_TRUE(d.esperar(30.0));
}

}  // namespace
