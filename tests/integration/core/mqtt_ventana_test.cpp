// Settings saved in the MQTT window reach the running bridge at once, no restart.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "fakes/mosquitto.h"
#include "kelo/core/config.h"
#include "kelo/core/servicios.h"
#include "kelo/devices/mqtt_puente.h"
#include "kelo/window/kelo_mini_window.h"
#include "kelo/window/puertos.h"
#include "kelo/window/ventanas_config.h"
#include "support/consola.h"
#include "unit/window/entorno_qt.h"
#include "util/json_archivo.h"

namespace {

namespace core = kelo::core;
namespace dev = kelo::devices;
namespace win = kelo::window;
using namespace std::chrono_literals;

// Drives the real window against a live broker. The window, the bridge and the port lister are set
// up over the Qt fixture and taken down in the opposite direction, with the base class first in
// SetUp and last in TearDown.
class VentanaMqttEnVivo : public kelo::test::PruebaVentana {
 protected:
  void SetUp() override {
    PruebaVentana::SetUp();
    ::unsetenv("KELO_HA_PREFIX");
    // An empty list keeps the window independent of the ports present on the machine that runs the
    // test.
    win::fijar_listador_puertos([] { return std::vector<win::PuertoListado>{}; });
    dev::instalar_mqtt();
  }
  void TearDown() override {
    // Released by hand because a member would otherwise live until the fixture's destructor, after
    // the base TearDown has run.
    ventana_.reset();
    dev::detener_mqtt();
    core::servicios().esperar_hilos(std::chrono::steady_clock::now() + 10s);  // joined, not left behind
    win::fijar_listador_puertos({});
    PruebaVentana::TearDown();
  }
  // Null when the MQTT window has not been opened or has another type, so callers check it before
  // use. `ventana_` must already exist.
  win::VentanaMqtt* ventana_mqtt() { return qobject_cast<win::VentanaMqtt*>(ventana_->ventana_mqtt()); }

  std::unique_ptr<win::KeloMiniWindow> ventana_;
};

TEST_F(VentanaMqttEnVivo, GuardarConectaElPuenteConLosNuevosAjustes) {
  kelo::fakes::Mosquitto broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  kelo::fakes::MqttTestClient mqtt(broker.host(), broker.port());
  ASSERT_TRUE(mqtt.connect());
  ASSERT_TRUE(mqtt.subscribe("sala/kelo/status"));

  // Started with MQTT off, as the program would have been.
  kelo::util::json cfg = core::config_por_defecto();
  cfg["MQTT_ENABLED"] = false;
  ASSERT_EQ(kelo::util::guardar_json(base() / "config.json", cfg, 4), "");
  // Created just before the start, so the check below sees only what starting with MQTT off
  // prints, which must be nothing.
  kelo::test::Consola consola;
  core::mqtt()->iniciar_mqtt(cfg);
  EXPECT_TRUE(consola.lineas().empty()) << consola.todo();

  ventana_ = std::make_unique<win::KeloMiniWindow>(core::ui_input_queue, core::ui_port_queue, "", false);
  ventana_->show();
  kelo::test::entregar();
  ventana_->_open_mqtt_window();
  win::VentanaMqtt* v = ventana_mqtt();
  ASSERT_NE(v, nullptr);
  v->activo()->setChecked(true);
  v->campo("MQTT_BROKER")->setText("127.0.0.1");
  v->campo("MQTT_PORT")->setText(QString::number(broker.port()));
  v->campo("MQTT_BASE_TOPIC")->setText("sala/kelo");
  // A click on the button, found by its object name, also tests that the button is wired to
  // saving, which a direct call would skip.
  QTest::mouseClick(v->findChild<QPushButton*>("guardar"), Qt::LeftButton);

  // The test never starts the bridge again itself, so this line has to come from the save. The
  // connection is made in the background, hence the wait.
  ASSERT_TRUE(
      consola.esperar_linea("📡 MQTT conectado a 127.0.0.1:" + std::to_string(broker.port()) + " (base: sala/kelo)"))
      << consola.todo();
  auto online = mqtt.wait_for_topic("sala/kelo/status");
  ASSERT_TRUE(online);
  EXPECT_EQ(online->payload, R"({"state": "online"})");
}

}  // namespace
