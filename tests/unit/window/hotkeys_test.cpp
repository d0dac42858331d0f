// Global F8/F9 on a private Xvfb server: presses made with xdotool reach the listener
// from outside any window of the program, as keys pressed in another application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "kelo/core/estado.h"
#include "kelo/core/registro.h"
#include "kelo/window/instalar.h"
#include "kelo/window/teclas_x11.h"
#include "support/consola.h"
#include "support/estado_global.h"
#include "unit/window/xvfb.h"
#include "util/log.h"

// Xlib last: its macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kelo::window {
namespace {

using ::testing::ElementsAre;

// Records the keys the listener reports.
struct Pulsaciones {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> teclas;
  void operator()(const std::string& t) {
    {
      std::lock_guard<std::mutex> lk(m);
      teclas.push_back(t);
    }
    cv.notify_all();
  }
  bool esperar(size_t n, double s = 5) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::milliseconds(static_cast<long>(s * 1000)), [&] { return teclas.size() >= n; });
  }
  std::vector<std::string> copia() {
    std::lock_guard<std::mutex> lk(m);
    return teclas;
  }
};

TEST(TeclasGlobalesSinPantalla, DiceQueEstanDesactivadas) {
  const char* d = std::getenv("DISPLAY");
  std::optional<std::string> previo = d ? std::optional<std::string>(d) : std::nullopt;
  ::unsetenv("DISPLAY");
  test::Consola consola;
  EXPECT_FALSE(iniciar_hotkeys_x11());
  iniciar_hotkeys_globales();
  EXPECT_THAT(consola.lineas(),
              ElementsAre("ℹ️ Hotkeys globales desactivadas: no hay un escritorio X11 donde registrarlas."));
  if (previo) ::setenv("DISPLAY", previo->c_str(), 1);
}

class TeclasGlobales : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    display_previo_ = d ? std::optional<std::string>(d) : std::nullopt;
    if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb no disponible";
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
  }
  void TearDown() override {
    if (display_previo_)
      ::setenv("DISPLAY", display_previo_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }
  int tecla(std::vector<std::string> teclas) {
    teclas.insert(teclas.begin(), {"xdotool", "key"});
    return test::ejecutar_en_pantalla(xvfb_.display(), teclas);
  }
  int tecla(const char* t) { return tecla(std::vector<std::string>{t}); }

  test::ServidorXvfb xvfb_;
  std::optional<std::string> display_previo_;
};

TEST_F(TeclasGlobales, F8yF9LleganDesdeCualquierAplicacion) {
  Pulsaciones p;
  TeclasGlobalesX11 t;
  ASSERT_EQ(t.iniciar([&](const std::string& k) { p(k); }), "");
  EXPECT_TRUE(t.activo());
  EXPECT_EQ(t.teclas_activas(), "F8 F9");
  ASSERT_EQ(tecla("F9"), 0);
  ASSERT_TRUE(p.esperar(1));
  ASSERT_EQ(tecla("F8"), 0);
  ASSERT_EQ(tecla({"Caps_Lock", "F9", "Caps_Lock"}), 0);  // with Caps Lock on as well
  ASSERT_TRUE(p.esperar(3));
  EXPECT_THAT(p.copia(), ElementsAre("F9", "F8", "F9"));
  // Other keys are not taken.
  ASSERT_EQ(tecla("F7"), 0);
  t.detener();
  EXPECT_FALSE(t.activo());
  EXPECT_EQ(p.copia().size(), 3u);
}

TEST_F(TeclasGlobales, UnaTeclaYaTomadaPorOtraAplicacionDejaLaOtra) {
  // Another client holds F8.
  Display* otro = XOpenDisplay(xvfb_.display().c_str());
  ASSERT_NE(otro, nullptr);
  XGrabKey(otro, XKeysymToKeycode(otro, XK_F8), 0, DefaultRootWindow(otro), False, GrabModeAsync, GrabModeAsync);
  XSync(otro, False);

  Pulsaciones p;
  TeclasGlobalesX11 t;
  ASSERT_EQ(t.iniciar([&](const std::string& k) { p(k); }), "");
  EXPECT_EQ(t.teclas_activas(), "F9");
  ASSERT_EQ(tecla("F9"), 0);
  ASSERT_TRUE(p.esperar(1));

  // Both taken: the start fails and says why.
  t.detener();
  XGrabKey(otro, XKeysymToKeycode(otro, XK_F9), 0, DefaultRootWindow(otro), False, GrabModeAsync, GrabModeAsync);
  XSync(otro, False);
  TeclasGlobalesX11 t2;
  EXPECT_NE(t2.iniciar([&](const std::string& k) { p(k); }), "");
  EXPECT_FALSE(t2.activo());
  XCloseDisplay(otro);
}

TEST_F(TeclasGlobales, UnaPantallaQueNoExisteNoSeActiva) {
  ::setenv("DISPLAY", ":9876", 1);
  EXPECT_FALSE(hay_pantalla_x11());
  TeclasGlobalesX11 t;
  EXPECT_NE(t.iniciar([](const std::string&) {}), "");
}

// The program's hotkeys: a press asks the main loop for a listening turn, as the
// window's own keys do; during a recording it ends the recording.
TEST_F(TeclasGlobales, LasTeclasDelProgramaPidenTurnosDeEscucha) {
  test::EstadoGlobalGuardado estado;  // the recording double goes with the test
  test::Consola consola;
  core::mic_trigger_event.clear();
  core::mic_listening_event.clear();
  // The recording double is in place before the keys' thread starts reading it.
  util::Evento fin;
  struct Grabacion : core::Grabacion {
    util::Evento& fin;
    explicit Grabacion(util::Evento& f) : fin(f) {}
    void marcar_fin_grabacion_por_boton() override { fin.set(); }
  };
  core::instalar_grabacion(std::make_shared<Grabacion>(fin));
  iniciar_hotkeys_globales();
  EXPECT_THAT(consola.lineas(), ElementsAre("⌨️ Hotkeys globales activas (X11): F8 documentos, F9 general."));
  EXPECT_TRUE(iniciar_hotkeys_x11());  // already active: nothing new

  auto modo = [] {
    std::lock_guard<std::mutex> lk(core::mic_mode_override_lock);
    return core::mic_mode_override;
  };
  ASSERT_EQ(tecla("F8"), 0);
  ASSERT_TRUE(core::mic_trigger_event.wait_s(5));
  EXPECT_EQ(modo(), std::optional<std::string>("docs"));
  core::mic_trigger_event.clear();
  ASSERT_EQ(tecla("F9"), 0);
  ASSERT_TRUE(core::mic_trigger_event.wait_s(5));
  EXPECT_EQ(modo(), std::optional<std::string>("normal"));

  core::mic_trigger_event.clear();
  core::mic_listening_event.set();
  ASSERT_EQ(tecla("F9"), 0);
  EXPECT_TRUE(fin.wait_s(5));
  EXPECT_FALSE(core::mic_trigger_event.is_set());
  core::mic_listening_event.clear();
  detener_hotkeys_globales();
}

}  // namespace
}  // namespace kelo::window
