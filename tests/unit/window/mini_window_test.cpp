// The mini window on the offscreen platform: status table, light bar, typed requests,
// keys, ports, the close box, the document rebuild and the images beside the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kelo/button/instalar_placa.h"
#include "kelo/window/barra_luz.h"
#include "kelo/window/kelo_mini_window.h"
#include "kelo/window/puertos.h"
#include "kelo/window/tema.h"
#include "serial_utils/puerto.h"
#include "support/archivos.h"
#include "unit/window/entorno_qt.h"
#include "util/log.h"

namespace kelo::window {
namespace {

using test::entregar;
using test::esperar_que;
using ::testing::ElementsAre;

// Expected colour of an unlit segment: the ones between head and tail of a moving bar, and the
// whole bar under an unknown status word.
constexpr const char* kApagado = "#2a2a2a";
// Expected colour of all segments when the bar stands still for "sin_mic" or "error".
constexpr const char* kRojo = "#5a1f24";

// Fixture that owns one window per test. A test first prepares ports, files or hooks, then calls
// crear(), because the window reads the port list and the images while it is being built.
class MiniVentana : public test::PruebaVentana {
 public:
  void SetUp() override {
    PruebaVentana::SetUp();
    // An empty list keeps the serial ports of the machine running the tests out of the selector;
    // tests about ports install their own lister before crear().
    fijar_listador_puertos([] { return std::vector<PuertoListado>{}; });
  }
  // The window goes first, while the hooks and the base fixture are still in place. The empty
  // functions then drop the lambdas a test installed, which hold references to locals of its body.
  void TearDown() override {
    ventana_.reset();
    fijar_listador_puertos({});
    KeloMiniWindow::fijar_salida_proceso({});
    PruebaVentana::TearDown();
  }
  // The window gets the global input and port queues, the same ones that cola() and the port tests
  // read afterwards. A second call in one test would replace the first window.
  KeloMiniWindow& crear(const std::string& puerto = "") {
    ventana_ = std::make_unique<KeloMiniWindow>(core::ui_input_queue, core::ui_port_queue, puerto, false);
    ventana_->show();
    entregar();
    return *ventana_;
  }
  // Valid only after crear(); before that there is no window to refer to.
  KeloMiniWindow& w() { return *ventana_; }
  // Looks a widget up by its Qt object name. A missing one is recorded as a failure with its name,
  // but the null pointer is still returned, so callers that use it at once depend on the name
  // being right.
  template <typename T>
  T* hijo(const char* nombre) {
    T* x = ventana_->findChild<T*>(QString::fromLatin1(nombre));
    EXPECT_NE(x, nullptr) << nombre;
    return x;
  }
  void escribir(const QString& texto) { hijo<QLineEdit>("entrada")->setText(texto); }
  // QTest hands the click over synchronously, so what the button does on the GUI thread is done
  // when this returns and callers need no entregar().
  void pulsar(const char* boton) { QTest::mouseClick(hijo<QPushButton>(boton), Qt::LeftButton); }
  std::vector<QString> segmentos() {
    std::vector<QString> v;
    for (int i = 0; i < BarraLuz::kSegmentos; ++i) v.push_back(w().barra()->color(i));
    return v;
  }
  // The colour drawn in the middle of the status icon that is shown.
  QString color_icono() {
    // A QPixmap gives no access to single pixels, hence the image. (24, 24) is the centre of a 48
    // x 48 icon.
    QPixmap p = hijo<QLabel>("icono_estado")->pixmap();
    return p.toImage().pixelColor(24, 24).name();
  }
  // Empties the queue as it reads: a second call returns only what was sent since the first, which
  // lets loops and two-part tests count requests per action.
  std::vector<core::Peticion> cola() {
    std::vector<core::Peticion> v;
    while (auto p = core::ui_input_queue.get_nowait()) v.push_back(*p);
    return v;
  }
  // Copies the mode under its own lock, because the variable is shared between threads.
  std::optional<std::string> modo_mic() {
    std::lock_guard<std::mutex> lk(core::mic_mode_override_lock);
    return core::mic_mode_override;
  }

  std::unique_ptr<KeloMiniWindow> ventana_;
};

// ---------------------------------------------------------------- status table

struct CasoEstado {
  std::string estado;
  std::string detalle;
  const char* color_icono;
  const char* texto;
  // Selects which of the later fields count: base, brillo and intervalo_ms for a moving bar,
  // apagado for a stopped one.
  bool mueve;
  const char* base;    // tail colour of the first frame (moving bar)
  const char* brillo;  // head colour of the first frame (moving bar)
  int intervalo_ms;
  const char* apagado;  // every segment of a stopped bar
};

TEST_F(MiniVentana, CadaEstadoMuestraSuIconoSuTextoYSuBarra) {
  // The last rows fix the text rule. A detail is appended to a known word ("Escuchando - mic
  // USB"), but stands alone after "Estado:" for "inactivo" and for unknown words. An unknown word
  // also gets the grey icon and an unlit, stopped bar.
  const std::vector<CasoEstado> casos = {
      {"inactivo", "", "#9a9a9a", "Estado:", true, "#2d7ff9", "#9bc1ff", 160, nullptr},
      {"escuchando", "", "#2fbf71", "Estado: Escuchando", true, "#2d7ff9", "#9bc1ff", 80, nullptr},
      {"pensando", "", "#2d7ff9", "Estado: Pensando", true, "#f39a18", "#f6c16b", 50, nullptr},
      {"hablando", "", "#f0a202", "Estado: Hablando", true, "#f39a18", "#f6c16b", 50, nullptr},
      {"sin_mic", "", "#e63946", "Estado: Sin micrófono", false, nullptr, nullptr, 0, kRojo},
      {"error", "", "#e63946", "Estado: Error", false, nullptr, nullptr, 0, kRojo},
      {"escuchando", "mic USB", "#2fbf71", "Estado: Escuchando - mic USB", true, "#2d7ff9", "#9bc1ff", 80, nullptr},
      {"inactivo", "listo", "#9a9a9a", "Estado: listo", true, "#2d7ff9", "#9bc1ff", 160, nullptr},
      {"desconocido", "algo raro", "#9a9a9a", "Estado: algo raro", false, nullptr, nullptr, 0, kApagado},
      {"desconocido", "", "#9a9a9a", "Estado:", false, nullptr, nullptr, 0, kApagado},
  };
  crear();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.estado + " / " + c.detalle);
    // A stopped bar in between, so that every moving case starts from segment 0.
    w().set_status("error");
    // The stop has to be delivered before the next status is set; otherwise two moving cases in a
    // row with the same word would not restart the bar.
    entregar();
    w().set_status(c.estado, c.detalle);
    entregar();
    EXPECT_EQ(color_icono(), c.color_icono);
    EXPECT_EQ(w().texto_estado(), QString::fromUtf8(c.texto));
    EXPECT_EQ(w().barra_activa(), c.mueve);
    EXPECT_EQ(w().barra_programada(), c.mueve);
    auto s = segmentos();
    if (c.mueve) {
      EXPECT_EQ(w().intervalo_barra_ms(), c.intervalo_ms);
      // First frame: head at segment 0, tail at (0 - 1) mod 18 = 17.
      EXPECT_EQ(s[0], c.brillo);
      EXPECT_EQ(s[17], c.base);
      for (int i = 1; i < 17; ++i) EXPECT_EQ(s[static_cast<size_t>(i)], kApagado) << i;
      // The head has been drawn at 0 and the position is already 1, so it names the segment of the
      // next frame, not of the one on show.
      EXPECT_EQ(w().posicion_barra(), 1);
    } else {
      for (const auto& col : s) EXPECT_EQ(col, c.apagado);
    }
  }
}

TEST_F(MiniVentana, EmpiezaInactivoConElEscanerAzulLento) {
  // No status is set here: the window must reach the "inactivo" row of the table by itself, with
  // the first frame already drawn.
  crear();
  EXPECT_EQ(w().texto_estado(), "Estado:");
  EXPECT_EQ(w().icono_mostrado(), "inactivo");
  EXPECT_EQ(w().palabra_barra(), "inactivo");
  EXPECT_EQ(w().intervalo_barra_ms(), 160);
  EXPECT_EQ(w().barra()->color(0), "#9bc1ff");
}

TEST_F(MiniVentana, PensandoAlternaLosDosAzulesDelIcono) {
  crear();
  w().set_status("pensando");
  entregar();
  EXPECT_EQ(w().icono_mostrado(), "pensando_1");
  EXPECT_TRUE(w().icono_animado());
  // The icon changes on a timer, so the test waits for it instead of counting frames.
  ASSERT_TRUE(esperar_que([&] { return w().icono_mostrado() == "pensando_2"; }));
  EXPECT_EQ(color_icono(), "#7fb3ff");
  // Coming back to the first image shows that the animation cycles and does not just stop on the
  // second one.
  ASSERT_TRUE(esperar_que([&] { return w().icono_mostrado() == "pensando_1"; }));
  // Any other status stops the icon animation.
  w().set_status("hablando");
  entregar();
  EXPECT_FALSE(w().icono_animado());
  EXPECT_EQ(w().icono_mostrado(), "hablando");
}

TEST_F(MiniVentana, ReglasDeReinicioDeLaBarra) {
  crear();
  w().set_status("pensando");
  entregar();
  // The bar must be well past the start: a restart would put the position back to 1, which could
  // not be told from carrying on if it were still there.
  ASSERT_TRUE(esperar_que([&] { return w().posicion_barra() >= 4; }));

  // The same word again: the bar goes on where it was; the icon animation restarts.
  ASSERT_TRUE(esperar_que([&] { return w().icono_mostrado() == "pensando_2"; }));
  // Read after the last wait and right before the repeated status, so that no 50 ms step is
  // expected between this value and the comparison.
  const int pos = w().posicion_barra();
  w().set_status("pensando");
  entregar();
  EXPECT_EQ(w().posicion_barra(), pos);
  // The test waited for "pensando_2" beforehand, so seeing the first image again can only come
  // from the restarted icon animation.
  EXPECT_EQ(w().icono_mostrado(), "pensando_1");

  // Another moving word of the same colours restarts the scanner from segment 0.
  w().set_status("hablando");
  entregar();
  EXPECT_EQ(w().palabra_barra(), "hablando");
  // The position was at least 4 before, so 1 means that a fresh first frame was drawn, with the
  // head at segment 0 and the tail at 17.
  EXPECT_EQ(w().posicion_barra(), 1);
  EXPECT_EQ(w().barra()->color(0), "#f6c16b");
  EXPECT_EQ(w().barra()->color(17), "#f39a18");
  EXPECT_EQ(w().intervalo_barra_ms(), 50);
}

TEST_F(MiniVentana, ElEscanerRebotaEnLosExtremos) {
  crear();
  // "pensando" has a short interval: at 50 ms a step, the way from segment 0 to 17 takes about 17
  // x 50 = 850 ms.
  w().set_status("pensando");
  entregar();
  // It reaches the far end and comes back without leaving the 18 segments.
  ASSERT_TRUE(esperar_que([&] { return w().barra()->color(17) == "#f6c16b"; }, 10));
  ASSERT_TRUE(esperar_que([&] { return w().posicion_barra() <= 10; }, 10));
  // Each match adds 1. Exactly one bright segment means that the earlier head positions were
  // repainted as the head moved on.
  int brillantes = 0;
  for (const auto& c : segmentos()) brillantes += c == "#f6c16b";
  EXPECT_EQ(brillantes, 1);
}

TEST_F(MiniVentana, LosSieteIconosSonDiscosDeRadio18SobreElFondo) {
  crear();
  // Six status words give seven images because "pensando" has two, which its animation swaps.
  const std::vector<std::pair<std::string, const char*>> iconos = {
      {"inactivo", "#9a9a9a"}, {"escuchando", "#2fbf71"}, {"pensando_1", "#2d7ff9"}, {"pensando_2", "#7fb3ff"},
      {"hablando", "#f0a202"}, {"sin_mic", "#e63946"},    {"error", "#e63946"},
  };
  for (const auto& [nombre, color] : iconos) {
    SCOPED_TRACE(nombre);
    const QImage& img = w().icono_estado(nombre);
    EXPECT_EQ(img.size(), QSize(48, 48));
    EXPECT_EQ(img.pixelColor(24, 24).name(), color);
    // (42, 24) lies exactly 18 from the centre and must have the pure disc colour: the edge
    // belongs to the disc and is not blended with the background.
    EXPECT_EQ(img.pixelColor(24 + 18, 24).name(), color);           // on the circle
    EXPECT_EQ(img.pixelColor(24 + 13, 24 + 13).name(), "#1e1f22");  // 13^2 + 13^2 > 18^2
    EXPECT_EQ(img.pixelColor(0, 0).name(), "#1e1f22");
  }
}

TEST_F(MiniVentana, GeometriaDeLaBarra) {
  crear();
  EXPECT_EQ(w().barra()->size(), QSize(520, 26));
  EXPECT_EQ(BarraLuz::rect_segmento(0), QRect(4, 3, 24, 20));
  // Segments are 24 wide with gaps of 4, so they start every 28 px. The last starts at 4 + 476 =
  // 480 and ends at 504, inside the 520 px bar; vertically 3 + 20 + 3 fills the 26 px.
  EXPECT_EQ(BarraLuz::rect_segmento(17), QRect(4 + 28 * 17, 3, 24, 20));
  EXPECT_EQ(w().barra()->fondo(), "#1e1f22");
}

TEST(ColorAHex, NombresYValoresInvalidos) {
  // This test does not use the fixture, so it asks for the Qt application itself.
  test::aplicacion_qt();
  EXPECT_EQ(_color_a_hex("#1e1f22"), "#1e1f22");
  EXPECT_EQ(_color_a_hex("white"), "#ffffff");
  // A name Qt does not know falls back to a light grey instead of giving an invalid colour.
  EXPECT_EQ(_color_a_hex("no-es-un-color"), "#f0f0f0");
}

// ---------------------------------------------------------------- typed requests and keys

TEST_F(MiniVentana, BotonesYTeclasEnvianConSuModo) {
  struct Caso {
    // The action receives the fixture as an argument, so the lambdas in the table need no
    // captures.
    std::function<void(MiniVentana&)> accion;
    const char* que;
    const char* modo;
  };
  const std::vector<Caso> casos = {
      {[](MiniVentana& t) { t.pulsar("boton_consulta_general"); }, "Consulta general", "normal"},
      {[](MiniVentana& t) { t.pulsar("boton_consulta_documentos"); }, "Consulta mis documentos", "docs"},
      {[](MiniVentana& t) { QTest::keyClick(t.hijo<QLineEdit>("entrada"), Qt::Key_Return); }, "Return", "docs"},
      {[](MiniVentana& t) { QTest::keyClick(t.hijo<QLineEdit>("entrada"), Qt::Key_F9); }, "F9", "normal"},
      {[](MiniVentana& t) { QTest::keyClick(t.hijo<QLineEdit>("entrada"), Qt::Key_F8); }, "F8", "docs"},
  };
  crear();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    // The outer spaces must be gone from the queued text, while those between the words stay.
    escribir("  ¿qué hora es?  ");
    c.accion(*this);
    auto q = cola();
    // cola() also empties the queue, so each case starts from zero and a key handled twice would
    // show up as 2.
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].texto, "¿qué hora es?");
    EXPECT_EQ(q[0].modo, std::optional<std::string>(c.modo));
    EXPECT_EQ(hijo<QLineEdit>("entrada")->text(), "");
    // Typed text never opens the microphone.
    EXPECT_FALSE(core::mic_trigger_event.is_set());
  }
}

TEST_F(MiniVentana, SinTextoLosBotonesNoEnvianNada) {
  crear();
  // Only spaces: trimmed, this is empty, and neither the buttons nor Return send it. Unlike F9 and
  // F8, they do not fall back to the microphone either.
  escribir("   ");
  pulsar("boton_consulta_general");
  pulsar("boton_consulta_documentos");
  QTest::keyClick(hijo<QLineEdit>("entrada"), Qt::Key_Return);
  EXPECT_TRUE(cola().empty());
  EXPECT_FALSE(core::mic_trigger_event.is_set());
}

TEST_F(MiniVentana, F9yF8SinTextoAbrenElMicrofonoComoLasTeclasGlobales) {
  crear();
  QTest::keyClick(hijo<QLineEdit>("entrada"), Qt::Key_F9);
  EXPECT_TRUE(core::mic_trigger_event.is_set());
  EXPECT_EQ(modo_mic(), std::optional<std::string>("normal"));
  EXPECT_TRUE(cola().empty());

  // Pressed again before the main loop takes it: one trigger, the mode of the last press.
  QTest::keyClick(hijo<QLineEdit>("entrada"), Qt::Key_F8);
  EXPECT_EQ(modo_mic(), std::optional<std::string>("docs"));

  // During a recording the key ends it instead of asking for a new turn.
  core::mic_trigger_event.clear();
  // Marks a recording in progress. The trigger left by the earlier presses was cleared just
  // before, so the final check sees only what the next key does.
  core::mic_listening_event.set();
  int fin_grabacion = 0;
  // Counts the requests to end the recording in a variable of the test body, through a reference.
  struct Grabacion : core::Grabacion {
    int& fin;
    explicit Grabacion(int& f) : fin(f) {}
    void marcar_fin_grabacion_por_boton() override { ++fin; }
  };
  core::instalar_grabacion(std::make_shared<Grabacion>(fin_grabacion));
  QTest::keyClick(hijo<QLineEdit>("entrada"), Qt::Key_F9);
  EXPECT_EQ(fin_grabacion, 1);
  EXPECT_FALSE(core::mic_trigger_event.is_set());
}

// A board that records what is written to it.
class PlacaFalsa : public serial_utils::PuertoSerie {
 public:
  // Appends instead of replacing, so one string shows how many commands arrived and in which
  // order.
  void escribir(const std::string& b) override {
    std::lock_guard<std::mutex> lk(m);
    escrito += b;
  }
  std::string leer_linea_cruda(double) override { return ""; }
  void reset_input_buffer() override {}
  void reset_output_buffer() override {}
  void cerrar() override {}
  std::string nombre() const override { return "/dev/ttyFALSO"; }
  std::mutex m;
  std::string escrito;
};

TEST_F(MiniVentana, CallarInterrumpeEnOrdenYEnviarTambien) {
  std::vector<std::string> llamadas;
  // The voice, the recorder and the other players note what the window asks of them.
  struct Anotador : core::Voz, core::Grabacion, core::OtrosReproductores {
    std::vector<std::string>& llamadas;
    explicit Anotador(std::vector<std::string>& l) : llamadas(l) {}
    bool detener_audio_si_hablando() override {
      llamadas.push_back("detener_audio");
      return true;
    }
    void marcar_fin_grabacion_por_boton() override { llamadas.push_back("fin_grabacion"); }
    void cancelar_reanudacion_musica() override { llamadas.push_back("cancelar_reanudacion"); }
  };
  auto anotador = std::make_shared<Anotador>(llamadas);
  core::instalar_voz(anotador);
  core::instalar_grabacion(anotador);
  core::instalar_otros_reproductores(anotador);
  button::instalar_placa();
  auto placa = std::make_shared<PlacaFalsa>();
  core::actualizar_serial_conn(placa);
  crear();

  pulsar("boton_callar");
  EXPECT_THAT(llamadas, ElementsAre("detener_audio", "fin_grabacion", "cancelar_reanudacion"));
  EXPECT_EQ(placa->escrito, "STOP\n");
  // The silence button only interrupts; it leaves no request for the main loop.
  EXPECT_TRUE(cola().empty());

  llamadas.clear();
  escribir("pon música");
  pulsar("boton_consulta_general");
  // Sending a request performs the same three steps in the same order before the new turn.
  EXPECT_THAT(llamadas, ElementsAre("detener_audio", "fin_grabacion", "cancelar_reanudacion"));
  // The list of calls was cleared but the board's text was not, so the second STOP follows the
  // first.
  EXPECT_EQ(placa->escrito, "STOP\nSTOP\n");
  EXPECT_EQ(cola().size(), 1u);
}

TEST_F(MiniVentana, UnaPlacaQueFallaNoImpideInterrumpir) {
  struct PlacaRota : PlacaFalsa {
    // Every write fails as if the cable were out. The exception must not leave the click handler,
    // or the request would never be queued.
    void escribir(const std::string&) override { throw serial_utils::ErrorSerie("desconectada"); }
  };
  button::instalar_placa();
  core::actualizar_serial_conn(std::make_shared<PlacaRota>());
  crear();
  escribir("hola");
  pulsar("boton_consulta_general");
  EXPECT_EQ(cola().size(), 1u);
}

TEST_F(MiniVentana, LaCruzMinimizaYCerrarKeloTerminaElProceso) {
  std::vector<int> salidas;
  // Stands in for the end of the process: without it the close button would take the test program
  // down with it.
  KeloMiniWindow::fijar_salida_proceso([&](int c) { salidas.push_back(c); });
  crear();
  // close() is what the window's cross triggers. The window must refuse it and minimize, without
  // asking for the process to end.
  w().close();
  entregar();
  EXPECT_TRUE(w().isMinimized());
  EXPECT_TRUE(salidas.empty());
  // It still takes work.
  w().set_response("sigo aquí");
  entregar();
  EXPECT_EQ(w().texto_respuesta(), "sigo aquí");
  w().show_window();
  entregar();
  EXPECT_FALSE(w().isMinimized());

  pulsar("boton_cerrar");
  // One exit only, with code 0: the earlier close() added nothing to the list.
  EXPECT_THAT(salidas, ElementsAre(0));
}

TEST_F(MiniVentana, LasLlamadasDeOtrosHilosLleganEnOrden) {
  crear();
  std::thread t([&] {
    for (int i = 0; i < 200; ++i) w().set_response("respuesta " + std::to_string(i));
    w().set_status("hablando", "");
    w().set_status("sin_mic", "");
  });
  // The GUI thread waits here and handles no events, so all 202 calls must queue up and return at
  // once. A setter that waited for the GUI would block both threads for good.
  t.join();
  ASSERT_TRUE(esperar_que([&] { return w().texto_respuesta() == "respuesta 199"; }));
  // The two statuses were posted after the last answer. Handled the other way round they would
  // leave "Hablando" and a moving bar.
  EXPECT_EQ(w().texto_estado(), "Estado: Sin micrófono");
  EXPECT_FALSE(w().barra_activa());
}

TEST_F(MiniVentana, LaRespuestaSustituyeElTextoYQuedaDeSoloLectura) {
  crear();
  w().set_response("primera\nlínea dos");
  // Both answers are posted before any event is delivered; the second must replace the first, not
  // be added below it.
  w().set_response("segunda");
  entregar();
  EXPECT_EQ(w().texto_respuesta(), "segunda");
  // Found as a plain QWidget and asked through a property, so the check does not depend on which
  // text widget the window uses.
  auto* caja = w().findChild<QWidget*>("respuesta");
  ASSERT_NE(caja, nullptr);
  EXPECT_TRUE(caja->property("readOnly").toBool());
}

// ---------------------------------------------------------------- ports

TEST_F(MiniVentana, ElegirPuertoYConectar) {
  std::vector<PuertoListado> puertos = {{"/dev/ttyUSB0", "CP2102"}, {"/dev/ttyACM0", "Arduino Uno"}};
  // The lister captures the vector by reference: assigning a new list to it changes what the next
  // refresh finds.
  fijar_listador_puertos([&] { return puertos; });
  crear("  /dev/ttyACM0 ");
  auto* combo = hijo<QComboBox>("puertos");
  EXPECT_EQ(combo->count(), 2);
  // The requested port is selected although it is second in the list and came with spaces around
  // it.
  EXPECT_EQ(combo->currentText(), "/dev/ttyACM0");

  pulsar("boton_conectar");
  auto p = core::ui_port_queue.get_nowait();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "/dev/ttyACM0");

  // The user picks another one; it becomes the remembered port.
  combo->setCurrentIndex(0);
  EXPECT_EQ(w().puerto_recordado(), "/dev/ttyUSB0");

  // The selected port disappears: the remembered one is gone too, so the first entry.
  puertos = {{"/dev/ttyACM0", "Arduino Uno"}, {"/dev/ttyS0", ""}};
  pulsar("boton_actualizar_puertos");
  // /dev/ttyUSB0 was both selected and remembered, so neither choice is left and the first entry
  // takes over and is remembered in turn.
  EXPECT_EQ(combo->currentText(), "/dev/ttyACM0");
  EXPECT_EQ(w().puerto_recordado(), "/dev/ttyACM0");

  // A selection that is still listed stays.
  combo->setCurrentIndex(1);
  puertos = {{"/dev/ttyUSB1", ""}, {"/dev/ttyS0", ""}};
  pulsar("boton_actualizar_puertos");
  // /dev/ttyS0 is kept because it is still listed; falling back to the first entry would have
  // given /dev/ttyUSB1.
  EXPECT_EQ(combo->currentText(), "/dev/ttyS0");
}

TEST_F(MiniVentana, SinPuertosHayUnaOpcionVaciaYConectarNoHaceNada) {
  crear("/dev/ttyUSB0");
  auto* combo = hijo<QComboBox>("puertos");
  // The selector holds one blank entry, and the port asked for is not added to it just because it
  // was requested.
  EXPECT_EQ(combo->count(), 1);
  EXPECT_EQ(combo->currentText(), "");
  pulsar("boton_conectar");
  EXPECT_FALSE(core::ui_port_queue.get_nowait());
  // The missing port stays remembered, and the blank selection does not overwrite it.
  EXPECT_EQ(w().puerto_recordado(), "/dev/ttyUSB0");
}

TEST_F(MiniVentana, ElSelectorUsaElListadoDeLaPlaca) {
  // The board module's own listing (the machine's ports plus KELO_SERIAL_EXTRA_PORTS).
  fijar_listador_puertos({});
  ::setenv("KELO_SERIAL_EXTRA_PORTS", "/dev/ttyKELO9|USB-SERIAL CH340|wch.cn", 1);
  // The variable only has to exist while the window is built, since that is when the list is read;
  // Connect later uses the entry already in the selector.
  crear("/dev/ttyKELO9");
  ::unsetenv("KELO_SERIAL_EXTRA_PORTS");
  auto* combo = hijo<QComboBox>("puertos");
  // Only the selected text is checked, not the number of entries, because the machine may have
  // ports of its own.
  EXPECT_EQ(combo->currentText(), "/dev/ttyKELO9");
  pulsar("boton_conectar");
  auto p = core::ui_port_queue.get_nowait();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "/dev/ttyKELO9");
}

// ---------------------------------------------------------------- document rebuild

TEST_F(MiniVentana, ActualizarDocumentosReiniciaYRecargaEnSegundoPlano) {
  std::mutex m;
  std::vector<std::string> pasos;
  std::thread::id hilo_gui = std::this_thread::get_id();
  // Starts true and is turned off by any step that runs on the GUI thread; atomic because the
  // steps run on another one.
  std::atomic<bool> en_otro_hilo{true};
  // The steps go through a std::function because a local struct cannot use the locals of the test
  // body directly.
  struct Mantenimiento : core::MantenimientoIndice {
    std::function<void(const char*)> anotar;
    void resetear_indice_documentos() override { anotar("reset"); }
    void recargar_rag_en_memoria() override { anotar("recargar"); }
  };
  auto mant = std::make_shared<Mantenimiento>();
  mant->anotar = [&](const char* paso) {
    if (std::this_thread::get_id() == hilo_gui) en_otro_hilo = false;
    std::lock_guard<std::mutex> lk(m);
    pasos.push_back(paso);
  };
  core::instalar_mantenimiento_indice(mant);
  crear();
  pulsar("boton_actualizar_documentos");
  // Checked before the test delivers any events: the click itself must write the notice, not the
  // background work.
  EXPECT_EQ(w().texto_respuesta(), "Reconstruyendo documentos (RAG)... Puede tardar.");
  ASSERT_TRUE(esperar_que([&] { return w().texto_respuesta() == "Documentos reconstruidos."; }));
  EXPECT_TRUE(en_otro_hilo);
  // The steps were recorded on the worker thread, so the list is read under the same lock.
  std::lock_guard<std::mutex> lk(m);
  EXPECT_THAT(pasos, ElementsAre("reset", "recargar"));
}

TEST_F(MiniVentana, UnFalloDeLaReconstruccionSeMuestra) {
  struct Mantenimiento : core::MantenimientoIndice {
    void resetear_indice_documentos() override {}
    // The exception is thrown on the background thread; it must be caught there and its text
    // carried to the answer box.
    void recargar_rag_en_memoria() override { throw std::runtime_error("índice dañado"); }
  };
  core::instalar_mantenimiento_indice(std::make_shared<Mantenimiento>());
  crear();
  pulsar("boton_actualizar_documentos");
  // Waits for the prefix only, so that a wrong ending is reported by the comparison below with the
  // full text and not as a timeout.
  ASSERT_TRUE(esperar_que([&] { return w().texto_respuesta().startsWith("No se pudo"); }));
  EXPECT_EQ(w().texto_respuesta(), "No se pudo actualizar documentos: índice dañado");
}

// ---------------------------------------------------------------- images

TEST(Submuestreo, FactorRedondeadoAlParMasCercano) {
  struct Caso {
    int lado, limite, n;
  };
  // Exact halves go to the even number: 200 / 80 = 2.5 gives 2, 280 / 80 = 3.5 gives 4 and 96 / 64
  // = 1.5 gives 2. The factor never drops below 1: 40 / 80 = 0.5 would round to 0.
  for (const auto& c : std::vector<Caso>{{200, 80, 2},
                                         {120, 80, 2},
                                         {100, 80, 1},
                                         {280, 80, 4},
                                         {81, 80, 1},
                                         {40, 80, 1},
                                         {220, 64, 3},
                                         {160, 64, 2},
                                         {96, 64, 2}}) {
    EXPECT_EQ(KeloMiniWindow::_factor_submuestreo(c.lado, c.limite), c.n) << c.lado << "/" << c.limite;
  }
}

TEST_F(MiniVentana, ImagenDelCerebroYIconoDeLaVentana) {
  // A 120 x 200 image whose pixel (x, y) encodes its own coordinates.
  QImage img(120, 200, QImage::Format_RGB32);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 120; ++x) img.setPixel(x, y, qRgb(x, y, 7));
  // Saved before crear(), since the window looks for the picture in the data folder while it is
  // being built.
  ASSERT_TRUE(img.save(QString::fromStdString((base() / "brain.png").string())));
  crear();
  QLabel* l = w().imagen_cerebro();
  ASSERT_TRUE(l->isVisible());
  QImage vista = l->pixmap().toImage();
  // 200 / 80 = 2.5, rounded to 2: every 2nd pixel, 100 px high.
  EXPECT_EQ(vista.size(), QSize(60, 100));
  // Pixel (3, 5) of the view comes from (6, 10) of the original, whose colour spells out those
  // coordinates. Smooth scaling would mix neighbours and give other values.
  EXPECT_EQ(QColor(vista.pixel(3, 5)), QColor(6, 10, 7));
  // The window icon: 200 / 64 = 3.125, every 3rd pixel.
  QIcon icono = w().windowIcon();
  ASSERT_FALSE(icono.isNull());
  // Sizes round up: 120 / 3 = 40, and 200 / 3 = 66.7 becomes 67 because the last, incomplete step
  // still yields a pixel.
  EXPECT_EQ(icono.availableSizes().value(0), QSize(40, 67));
}

TEST_F(MiniVentana, SinImagenesNoHayNadaEnSuLugar) {
  // The file exists but cannot be decoded, which must count the same as having no picture.
  std::ofstream(base() / "brain.png") << "esto no es un png";
  crear();
  EXPECT_FALSE(w().imagen_cerebro()->isVisible());
  EXPECT_EQ(w().texto_estado(), "Estado:");
}

// ---------------------------------------------------------------- folders and the log

// The data folder, the log, the documents and the music open with the desktop's default
// application (xdg-open, a stand-in here that writes down its calls); a failure is told.
TEST_F(MiniVentana, AbreLasCarpetasYElRegistroConLaAplicacionDelEscritorio) {
  test::CarpetaTemporal tmp("kelo-abrir");
  // Kept as a std::string because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  const std::string path_viejo = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (test::ruta_fakebin().string() + ":" + path_viejo).c_str(), 1);
  ::setenv("KELO_FAKEBIN_LOG", (tmp / "llamadas.txt").c_str(), 1);
  ::setenv("KELO_FAKEBIN_DIR", tmp.ruta().c_str(), 1);
  ::unsetenv("INVOCATION_ID");
  ::unsetenv("JOURNAL_STREAM");
  // The log has to be a file for the registry button to have something to open, so it is started
  // after the variables systemd sets for a service have been removed.
  const std::filesystem::path registro = util::iniciar_registro(base());
  ASSERT_EQ(registro, base() / "kelo.log");
  crear();
  const auto leer = [&] { return test::leer(tmp / "llamadas.txt"); };
  struct Caso {
    const char* boton;
    std::filesystem::path ruta;
  };
  const Caso casos[] = {{"boton_carpeta_datos", base()},
                        {"boton_ver_registro", registro},
                        {"boton_abrir_documentos", base() / "documentos"},
                        {"boton_abrir_musica", base() / "musica"}};
  std::string esperado;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.boton);
    pulsar(c.boton);
    esperado += "xdg-open\t" + c.ruta.string() + "\n";
    // The opener is a separate program, so its note may arrive some time after the click.
    EXPECT_TRUE(esperar_que([&] { return leer() == esperado; })) << leer();
    EXPECT_TRUE(std::filesystem::exists(c.ruta));  // the documents and music folders are made first
  }
  // The opener fails: the answer box says so.
  std::ofstream(tmp / "xdg-open.rc") << "4";
  pulsar("boton_abrir_musica");
  EXPECT_TRUE(esperar_que([&] {
    // Only the part up to the colon is fixed; the reason that follows is left open.
    return w().texto_respuesta().startsWith("No se pudo abrir " + QString::fromStdString((base() / "musica").string()) +
                                            ": ");
  })) << w().texto_respuesta().toStdString();
  // Without a log file (the journal keeps the lines) the window says where they are.
  util::cerrar_registro();
  pulsar("boton_ver_registro");
  // With no file to open, the answer is written directly on the click, so no wait is needed.
  EXPECT_EQ(w().texto_respuesta(), "El registro de KELO está en el diario del sistema: journalctl --user -u kelo");
  ::setenv("PATH", path_viejo.c_str(), 1);
  ::unsetenv("KELO_FAKEBIN_LOG");
  ::unsetenv("KELO_FAKEBIN_DIR");
}

}  // namespace
}  // namespace kelo::window
