// The configuration and MQTT windows: what they show, what "Guardar" writes to
// config.json and to the running settings, and what closing them signals.
#include "kelo/window/ventanas_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <cstdlib>

#include "fakes/fake_openai.h"
#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/ajustes.h"
#include "kelo/core/config.h"
#include "kelo/window/kelo_mini_window.h"
#include "kelo/window/puertos.h"
#include "kelo/window/tema.h"
#include "unit/window/entorno_qt.h"
#include "util/json_archivo.h"
#include "util/sistema.h"

namespace kelo::window {
namespace {

using test::entregar;
using test::esperar_que;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Each test seeds config.json with escribir_config(), opens a window from a real KeloMiniWindow,
// fills fields with poner() and presses a button with pulsar(). It then reads the outcome from the
// file, the running Telegram settings, the environment and the main window's text. The environment
// variable, OpenAI client, Telegram settings and port lister belong to the whole process, so
// SetUp() replaces them and TearDown() puts them back or resets them.
class Ventanas : public test::PruebaVentana {
 public:
  void SetUp() override {
    PruebaVentana::SetUp();
    // An empty list keeps serial ports plugged into the test machine from influencing the window.
    fijar_listador_puertos([] { return std::vector<PuertoListado>{}; });
    // Saved before the next line overwrites it; an unset variable is kept as nullopt so that
    // TearDown() can unset it again.
    clave_previa_ = util::variable_entorno("OPENAI_API_KEY");
    util::fijar_variable_entorno("OPENAI_API_KEY", "sk-anterior");
    // The key typed in is checked against this service, the one of the running client.
    ai_.start();
    // Has to be read before the next line installs the test's client, or there would be nothing to
    // give back.
    cliente_previo_ = conversation::cliente();
    conversation::fijar_cliente(std::make_shared<const conversation::ClienteOpenAI>("sk-anterior", ai_.base_url()));
    // Settings saved by an earlier test would otherwise still be in force here.
    core::actualizar_ajustes_telegram_desde_config(core::config_por_defecto());
    ventana_ = std::make_unique<KeloMiniWindow>(core::ui_input_queue, core::ui_port_queue, "", false);
    ventana_->show();
    entregar();
  }
  void TearDown() override {
    // The window goes first, while the port lister, environment and client it was built with are
    // still in place.
    ventana_.reset();
    fijar_listador_puertos({});
    util::fijar_variable_entorno("OPENAI_API_KEY", clave_previa_);
    core::actualizar_ajustes_telegram_desde_config(core::config_por_defecto());
    PruebaVentana::TearDown();
    // A check still running ends against the stopped service, then the client goes back.
    ai_.stop();
    conversation::fijar_cliente(cliente_previo_);
  }
  // Builds a whole configuration: the defaults, then two recognisable values that let tests see
  // whether a save disturbs other keys, then the caller's changes, which win because they come
  // last. Since it starts from the defaults each time, a key written by an earlier call does not
  // survive.
  void escribir_config(const util::json& cambios) {
    util::json cfg = core::config_por_defecto();
    cfg["puerto_forzado"] = "/dev/ttyUSB3";
    cfg["MQTT_BROKER"] = "127.0.0.1";
    for (auto it = cambios.begin(); it != cambios.end(); ++it) cfg[it.key()] = it.value();
    ASSERT_EQ(util::guardar_json(base() / "config.json", cfg, 4), "");
  }
  // Returns a copy of what is on disk now, so a test must call it again after another press to see
  // the new contents.
  util::json leer_config() { return *util::cargar_json(base() / "config.json").valor; }
  // The cast of a null pointer is null, so tests use this both to reach the open window and to see
  // that it has gone. Fetch it again after reopening instead of keeping the old pointer.
  VentanaConfiguracion* config() { return qobject_cast<VentanaConfiguracion*>(ventana_->ventana_config()); }
  VentanaMqtt* mqtt() { return qobject_cast<VentanaMqtt*>(ventana_->ventana_mqtt()); }
  // A failed ASSERT leaves only this helper: the test is marked as failed but carries on with its
  // next line.
  void poner(QLineEdit* e, const QString& t) {
    ASSERT_NE(e, nullptr);
    e->setText(t);
  }
  void pulsar(QWidget* ventana, const char* boton) {
    auto* b = ventana->findChild<QPushButton*>(QString::fromLatin1(boton));
    ASSERT_NE(b, nullptr) << boton;
    QTest::mouseClick(b, Qt::LeftButton);
    // Qt delays deleteLater() until control returns to an event loop, and a test body has none
    // running. Sending the deferred deletions by hand destroys a window closed by the press, so
    // config() or mqtt() is null straight afterwards and the pointer passed in may dangle.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::unique_ptr<KeloMiniWindow> ventana_;
  std::optional<std::string> clave_previa_;
  // The key this service accepts; the check of any other key typed in, such as "sk-mala", is
  // expected to end in a rejection.
  fakes::FakeOpenAI ai_{"sk-nueva"};
  std::shared_ptr<const conversation::ClienteOpenAI> cliente_previo_;
};

TEST_F(Ventanas, ConfiguracionMuestraLoGuardadoConClaveYTokenOcultos) {
  escribir_config({{"OPENAI_API_KEY", "sk-123"},
                   {"TELEGRAM_TOKEN", "99:abc"},
                   {"TELEGRAM_CHAT_ID", "555"},
                   {"TELEGRAM_ALLOWED_CHAT_IDS", "555, 777"},
                   {"TELEGRAM_NAME_MAP", "mama=777"}});
  // This test goes through the real button, which also covers its connection; the others call the
  // opening method directly.
  QTest::mouseClick(ventana_->findChild<QPushButton*>("boton_configuracion"), Qt::LeftButton);
  ASSERT_NE(config(), nullptr);
  EXPECT_EQ(config()->windowTitle(), "Configuracion");
  EXPECT_EQ(config()->size(), QSize(520, 520));
  EXPECT_EQ(config()->campo("OPENAI_API_KEY")->text(), "sk-123");
  // One asterisk per character: "sk-123" has six. text() still returns the real key, so both are
  // checked.
  EXPECT_EQ(config()->campo("OPENAI_API_KEY")->displayText(), "******");
  EXPECT_EQ(config()->campo("TELEGRAM_TOKEN")->displayText(), "******");
  EXPECT_EQ(config()->campo("TELEGRAM_CHAT_ID")->displayText(), "555");
  EXPECT_EQ(config()->campo("TELEGRAM_ALLOWED_CHAT_IDS")->text(), "555, 777");
  EXPECT_EQ(config()->campo("TELEGRAM_NAME_MAP")->text(), "mama=777");

  // A second press raises the same window.
  QWidget* primera = config();
  ventana_->_open_config_window();
  EXPECT_EQ(config(), primera);
  // The same pointer alone would not reveal a second window created and left behind as a child.
  EXPECT_EQ(ventana_->findChildren<VentanaConfiguracion*>().size(), 1);
}

TEST_F(Ventanas, GuardarConfiguracion) {
  escribir_config({});
  ventana_->_open_config_window();
  poner(config()->campo("OPENAI_API_KEY"), "  sk-nueva  ");
  poner(config()->campo("TELEGRAM_TOKEN"), " 12:tok ");
  poner(config()->campo("TELEGRAM_CHAT_ID"), " 4242 ");
  poner(config()->campo("TELEGRAM_ALLOWED_CHAT_IDS"), "  ");
  // The accent and capital are deliberate: the file keeps "Mamá" as typed, while the running
  // settings are looked up below under "mama".
  poner(config()->campo("TELEGRAM_NAME_MAP"), " Mamá=4343, papa=4444 ");
  pulsar(config(), "guardar");

  util::json cfg = leer_config();
  EXPECT_EQ(cfg["OPENAI_API_KEY"], "sk-nueva");
  EXPECT_EQ(cfg["TELEGRAM_TOKEN"], "12:tok");
  EXPECT_EQ(cfg["TELEGRAM_CHAT_ID"], "4242");
  // The chat id stands in for an empty allowed list.
  EXPECT_EQ(cfg["TELEGRAM_ALLOWED_CHAT_IDS"], "4242");
  EXPECT_EQ(cfg["TELEGRAM_NAME_MAP"], "Mamá=4343, papa=4444");
  // Every other key keeps its stored value.
  EXPECT_EQ(cfg["puerto_forzado"], "/dev/ttyUSB3");
  EXPECT_EQ(cfg["MQTT_BROKER"], "127.0.0.1");

  // Read right after the press, with no restart and no wait: saving must update the running
  // settings itself.
  core::AjustesTelegram a = core::ajustes_telegram();
  EXPECT_EQ(a.telegram_token, std::optional<std::string>("12:tok"));
  EXPECT_EQ(a.telegram_chat_id, std::optional<std::string>("4242"));
  EXPECT_THAT(a.telegram_allowed_chat_ids, ElementsAre("4242"));
  EXPECT_EQ(a.telegram_name_map.at("mama"), "4343");
  EXPECT_EQ(a.telegram_name_map.at("papa"), "4444");

  entregar();
  // This is the interim message; the result of the key check replaces it later, which is why the
  // final text below is waited for.
  EXPECT_EQ(ventana_->texto_respuesta(), "Configuracion guardada. Comprobando la clave de OpenAI...");
  EXPECT_TRUE(core::config_done_event.is_set());
  EXPECT_EQ(config(), nullptr);
  EXPECT_TRUE(esperar_que([&] {
    return ventana_->texto_respuesta() == "La clave de OpenAI funciona. Se usa desde la próxima petición.";
  })) << ventana_->texto_respuesta().toStdString();
  // The key lives in config.json and in the client that uses it: the environment, the
  // fallback for a config.json without a key, is left as it was (and child processes
  // never see the key).
  EXPECT_EQ(util::variable_entorno("OPENAI_API_KEY"), std::optional<std::string>("sk-anterior"));
  // Looks at the C environment directly, beside the program's own accessor above. EXPECT_STRNE
  // also accepts the null that getenv() gives for an unset variable.
  EXPECT_STRNE(std::getenv("OPENAI_API_KEY"), "sk-nueva");
  // The environment still holds "sk-anterior", so this shows that the key in config.json takes
  // precedence.
  EXPECT_EQ(core::clave_openai(), "sk-nueva");
}

// The key is checked with one request; a working one serves the next request of the
// running client, a rejected one is kept in config.json only.
TEST_F(Ventanas, LaClaveSeCompruebaYLaQueFuncionaSeUsaSinReiniciar) {
  struct Caso {
    std::string clave;
    std::string frase;
    std::string clave_en_uso;
  };
  // The order matters. The rejected key comes first, while the client still uses "sk-anterior";
  // after the accepted one, the key in use would already be "sk-nueva" and the first expectation
  // would fail.
  const std::vector<Caso> casos = {
      {"sk-mala", "La clave de OpenAI fue rechazada. Revísala en Configuración.", "sk-anterior"},
      {"sk-nueva", "La clave de OpenAI funciona. Se usa desde la próxima petición.", "sk-nueva"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.clave);
    escribir_config({});
    // The counts below expect exactly one request per case, so those of the previous round must
    // go.
    ai_.clear_requests();
    ventana_->_open_config_window();
    poner(config()->campo("OPENAI_API_KEY"), QString::fromStdString(c.clave));
    pulsar(config(), "guardar");
    entregar();
    EXPECT_EQ(ventana_->texto_respuesta(), "Configuracion guardada. Comprobando la clave de OpenAI...");
    ASSERT_TRUE(esperar_que([&] { return ventana_->texto_respuesta().toStdString() == c.frase; }))
        << ventana_->texto_respuesta().toStdString();
    EXPECT_EQ(leer_config()["OPENAI_API_KEY"], c.clave);
    auto pruebas = ai_.requests("/models");
    ASSERT_EQ(pruebas.size(), 1u);
    EXPECT_EQ(pruebas[0].method, "GET");
    EXPECT_EQ(pruebas[0].header("authorization"), "Bearer " + c.clave);
    EXPECT_EQ(util::variable_entorno("OPENAI_API_KEY"), std::optional<std::string>("sk-anterior"));

    // The next request of the running client carries the key in use.
    try {
      // The client is fetched anew, so a replacement installed by the check is the one used. Only
      // the header sent matters, hence an error reply is ignored.
      conversation::cliente()->chat_completion("gpt-4o-mini", {{"user", "hola"}});
    } catch (const conversation::ErrorOpenAI&) {
    }
    auto chats = ai_.requests("/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].header("authorization"), "Bearer " + c.clave_en_uso);
  }
}

TEST_F(Ventanas, GuardarConClaveVaciaNoTocaElEntornoYVaciaLosAjustes) {
  escribir_config({{"OPENAI_API_KEY", "sk-vieja"}, {"TELEGRAM_TOKEN", "1:a"}, {"TELEGRAM_CHAT_ID", "9"}});
  // Loads the old token and chat id into the running settings first; without this, finding them
  // empty at the end would not prove that saving cleared them.
  core::actualizar_ajustes_telegram_desde_config(leer_config());
  ventana_->_open_config_window();
  poner(config()->campo("OPENAI_API_KEY"), "   ");
  poner(config()->campo("TELEGRAM_TOKEN"), "");
  poner(config()->campo("TELEGRAM_CHAT_ID"), "");
  // Separated by a space instead of a comma: the file keeps the text as it is, and the settings
  // get two ids, "11" and "12". With a list given, the empty chat id plays no part.
  poner(config()->campo("TELEGRAM_ALLOWED_CHAT_IDS"), "11 12");
  pulsar(config(), "guardar");
  util::json cfg = leer_config();
  EXPECT_EQ(cfg["OPENAI_API_KEY"], "");
  EXPECT_EQ(cfg["TELEGRAM_ALLOWED_CHAT_IDS"], "11 12");
  EXPECT_EQ(util::variable_entorno("OPENAI_API_KEY"), std::optional<std::string>("sk-anterior"));
  core::AjustesTelegram a = core::ajustes_telegram();
  EXPECT_FALSE(a.telegram_token);
  EXPECT_FALSE(a.telegram_chat_id);
  EXPECT_THAT(a.telegram_allowed_chat_ids, UnorderedElementsAre("11", "12"));
}

TEST_F(Ventanas, CerrarLaConfiguracionSinGuardarLiberaElArranque) {
  escribir_config({{"OPENAI_API_KEY", ""}});
  const std::string antes = util::dump_python(leer_config());
  for (const char* como : {"cruz", "cancelar"}) {
    SCOPED_TRACE(como);
    // Cleared on each round, or the signal from closing with the cross would make the cancel round
    // pass by itself.
    core::config_done_event.clear();
    ventana_->_open_config_window();
    ASSERT_NE(config(), nullptr);
    poner(config()->campo("OPENAI_API_KEY"), "sk-no-guardada");
    if (std::string(como) == "cruz") {
      config()->close();
      // The cross does not go through pulsar(), so the deferred deletion has to be run here for
      // config() to become null.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } else {
      pulsar(config(), "cancelar");
    }
    EXPECT_TRUE(core::config_done_event.is_set());
    EXPECT_EQ(config(), nullptr);
    // Comparing the whole file as text catches any write, not just one of the key typed above.
    EXPECT_EQ(util::dump_python(leer_config()), antes);
  }
}

TEST_F(Ventanas, MqttMuestraLoGuardadoYLosValoresPorDefecto) {
  escribir_config({{"MQTT_ENABLED", true}, {"MQTT_PORT", 8883}, {"MQTT_USER", "casa"}, {"MQTT_PASS", "secreto"}});
  ventana_->_open_mqtt_window();
  ASSERT_NE(mqtt(), nullptr);
  EXPECT_EQ(mqtt()->windowTitle(), "MQTT / Home Assistant");
  EXPECT_EQ(mqtt()->size(), QSize(420, 420));
  EXPECT_TRUE(mqtt()->activo()->isChecked());
  EXPECT_EQ(mqtt()->campo("MQTT_BROKER")->text(), "127.0.0.1");
  // Stored as a number here but shown as text; saving from the window turns it into a string, as
  // GuardarMqtt checks.
  EXPECT_EQ(mqtt()->campo("MQTT_PORT")->text(), "8883");
  EXPECT_EQ(mqtt()->campo("MQTT_USER")->text(), "casa");
  EXPECT_EQ(mqtt()->campo("MQTT_PASS")->displayText(), "*******");
  // Not among the values written above, so it comes from the default configuration.
  EXPECT_EQ(mqtt()->campo("MQTT_BASE_TOPIC")->text(), "kelo/casa");
  QWidget* primera = mqtt();
  ventana_->_open_mqtt_window();
  EXPECT_EQ(mqtt(), primera);
}

// The "MQTT activo" box shows a tick when it is on (light strokes inside its square that
// an empty box lacks), and every text field, here and in the main window, is framed by a
// border that stands out from the window's background.
TEST_F(Ventanas, LaCasillaMqttMuestraSuMarcaYLosCamposTienenBorde) {
  escribir_config({{"MQTT_ENABLED", false}});
  ventana_->_open_mqtt_window();
  ASSERT_NE(mqtt(), nullptr);
  QCheckBox* caja = mqtt()->activo();
  // The light pixels inside the box: how many, and how much of their bounding rectangle
  // they fill (a tick is two strokes, a filled square fills it all).
  struct Claros {
    int n = 0;
    double relleno = 0;
  };
  // Draws the check box into an image and measures its light pixels, so the test judges what is
  // really painted and not just the checked state.
  auto claros_en_la_casilla = [&] {
    QStyleOptionButton opt;
    opt.initFrom(caja);
    // The style says where the square lies. Limiting the scan to it leaves out the label, whose
    // text could also be light.
    const QRect r = caja->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, caja);
    const QImage img = caja->grab().toImage();
    Claros c;
    // The bounds start inside out, so the first light pixel found sets all four.
    int x0 = r.right(), x1 = r.left(), y0 = r.bottom(), y1 = r.top();
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (QColor(img.pixel(x, y)).lightness() > 170) {
          ++c.n;
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    // Both ends are included, hence the + 1. Twelve light pixels spanning columns 3 to 8 and rows
    // 4 to 8 fill 12 / (6 * 5) = 0.4. With no light pixel the bounds mean nothing, so the ratio
    // stays 0.
    if (c.n > 0) c.relleno = static_cast<double>(c.n) / ((x1 - x0 + 1) * (y1 - y0 + 1));
    return c;
  };
  const Claros vacia = claros_en_la_casilla();
  caja->setChecked(true);
  const Claros marcada = claros_en_la_casilla();
  EXPECT_EQ(vacia.n, 0);
  EXPECT_GE(marcada.n, 8);           // the strokes of the tick
  EXPECT_LT(marcada.relleno, 0.75);  // a tick, not a filled square
  EXPECT_GT(marcada.relleno, 0.0);

  const QColor borde = QColor::fromString(QString::fromLatin1(kBordeEntrada));
  for (QLineEdit* campo : {mqtt()->campo("MQTT_BROKER"), ventana_->findChild<QLineEdit*>(QStringLiteral("entrada"))}) {
    ASSERT_NE(campo, nullptr);
    // A focused field may be drawn differently, so the frame is compared without focus.
    campo->clearFocus();
    const QImage img = campo->grab().toImage();
    // Halfway along each side, away from the corners, where the frame might be rounded.
    const int medio = img.height() / 2;
    EXPECT_EQ(QColor(img.pixel(0, medio)), borde) << campo->objectName().toStdString();
    EXPECT_EQ(QColor(img.pixel(img.width() - 1, medio)), borde);
    EXPECT_EQ(QColor(img.pixel(img.width() / 2, 0)), borde);
    // In a field 100 pixels wide, columns 0 and 99 are frame and column 97 is already inside, at
    // the end away from left-aligned text.
    EXPECT_EQ(QColor(img.pixel(img.width() - 3, medio)).name(), "#2b2f36");  // the field inside
  }
}

TEST_F(Ventanas, GuardarMqtt) {
  escribir_config({{"MQTT_ENABLED", false}, {"OPENAI_API_KEY", "sk-1"}});
  ventana_->_open_mqtt_window();
  mqtt()->activo()->setChecked(true);
  poner(mqtt()->campo("MQTT_BROKER"), "  broker.local ");
  // A blank port falls back to "1883", whereas the blank base topic below is stored empty.
  poner(mqtt()->campo("MQTT_PORT"), "   ");
  poner(mqtt()->campo("MQTT_USER"), " yo ");
  // The password alone keeps its surrounding blanks, since they may be part of it; broker and user
  // are trimmed.
  poner(mqtt()->campo("MQTT_PASS"), "  clave con blancos ");
  poner(mqtt()->campo("MQTT_BASE_TOPIC"), "   ");
  pulsar(mqtt(), "guardar");
  util::json cfg = leer_config();
  EXPECT_EQ(cfg["MQTT_ENABLED"], true);
  EXPECT_EQ(cfg["MQTT_BROKER"], "broker.local");
  EXPECT_EQ(cfg["MQTT_PORT"], "1883");  // stored as a string
  EXPECT_EQ(cfg["MQTT_USER"], "yo");
  EXPECT_EQ(cfg["MQTT_PASS"], "  clave con blancos ");
  EXPECT_EQ(cfg["MQTT_BASE_TOPIC"], "");
  EXPECT_EQ(cfg["OPENAI_API_KEY"], "sk-1");
  entregar();
  EXPECT_EQ(ventana_->texto_respuesta(), "Configuracion MQTT guardada.");
  EXPECT_EQ(mqtt(), nullptr);
  // The MQTT window does not release a waiting start-up.
  EXPECT_FALSE(core::config_done_event.is_set());

  // The first window was destroyed on saving, so this opens a new one, which must also be able to
  // switch MQTT off again.
  ventana_->_open_mqtt_window();
  poner(mqtt()->campo("MQTT_PORT"), " 1884 ");
  mqtt()->activo()->setChecked(false);
  pulsar(mqtt(), "guardar");
  cfg = leer_config();
  EXPECT_EQ(cfg["MQTT_PORT"], "1884");
  EXPECT_EQ(cfg["MQTT_ENABLED"], false);
}

TEST_F(Ventanas, CancelarMqttNoEscribeNada) {
  escribir_config({});
  const std::string antes = util::dump_python(leer_config());
  ventana_->_open_mqtt_window();
  // A changed field makes an unwanted save visible in the comparison below.
  poner(mqtt()->campo("MQTT_BROKER"), "otro");
  pulsar(mqtt(), "cancelar");
  EXPECT_EQ(mqtt(), nullptr);
  EXPECT_EQ(util::dump_python(leer_config()), antes);
  EXPECT_FALSE(core::config_done_event.is_set());
}

}  // namespace
}  // namespace kelo::window
