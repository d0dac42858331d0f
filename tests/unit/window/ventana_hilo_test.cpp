// The window thread as the start-up uses it: the window is built on a thread of its own,
// the core's slots reach it from other threads, and without a desktop nothing starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <future>
#include <thread>

#include "kelo/core/capacidades/ventana.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/window/instalar.h"
#include "kelo/window/kelo_mini_window.h"
#include "support/consola.h"
#include "support/estado_global.h"
#include "support/proceso_kelo.h"
#include "util/log.h"
#include "util/rutas.h"

namespace kelo::window {
namespace {

using ::testing::ElementsAre;

// Runs `f` on the GUI thread and returns its result.
template <typename F>
auto en_gui(KeloMiniWindow* w, F f) -> decltype(f()) {
  auto p = std::make_shared<std::promise<decltype(f())>>();
  auto fut = p->get_future();
  EXPECT_TRUE(w->ejecutar_en_gui([p, f] { p->set_value(f()); }));
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  return fut.get();
}

// Answers the next yes/no box with the given button, from the GUI thread.
void responder(KeloMiniWindow* w, QMessageBox::StandardButton boton) {
  for (int i = 0; i < 250; ++i) {
    bool hecho = en_gui(w, [boton] {
      auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!caja) return false;
      caja->button(boton)->click();
      return true;
    });
    if (hecho) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no apareció la pregunta";
}

TEST(HiloVentana, SinEscritorioNoHayVentanaYLoDice) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  test::EstadoGlobalGuardado estado;
  test::Consola consola;
  instalar();
  EXPECT_FALSE(core::ventana()->iniciar_ventana_texto("", false));
  EXPECT_THAT(consola.lineas(),
              ElementsAre("ℹ️ Ventana de texto desactivada: no hay un escritorio gráfico disponible (DISPLAY)."));
  EXPECT_FALSE(core::ventana()->hay_ventana());
  EXPECT_FALSE(core::ventana()->preguntar_si_no("¿Actualizar?", "Hay una versión nueva."));
  // The hooks still work without a window.
  core::actualizar_estado_kelo("escuchando");
  core::actualizar_ventana_respuesta("hola");
}

TEST(HiloVentana, LaVentanaViveEnSuHiloYRecibeLosGanchos) {
  test::EstadoGlobalGuardado estado;
  test::CarpetaTemporal base("kelo-window-hilo");
  util::fijar_base_dir(base.ruta());
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  instalar();
  auto r = core::ventana();
  ASSERT_TRUE(r->iniciar_ventana_texto("/dev/ttyUSB0", false));
  ASSERT_TRUE(core::ui_ready_event.wait_s(10));
  ASSERT_TRUE(r->hay_ventana());
  KeloMiniWindow* w = ventana_actual();
  ASSERT_NE(w, nullptr);
  EXPECT_NE(en_gui(w, [] { return std::this_thread::get_id(); }), std::this_thread::get_id());
  EXPECT_EQ(en_gui(w, [w] { return w->isVisible(); }), true);
  EXPECT_EQ(en_gui(w, [w] { return w->texto_estado().toStdString(); }), "Estado:");

  // A second start changes nothing.
  EXPECT_TRUE(r->iniciar_ventana_texto("", false));
  EXPECT_EQ(ventana_actual(), w);

  core::actualizar_estado_kelo("escuchando", "");
  core::actualizar_ventana_respuesta("Son las diez.");
  EXPECT_EQ(en_gui(w, [w] { return w->texto_estado().toStdString(); }), "Estado: Escuchando");
  EXPECT_EQ(en_gui(w, [w] { return w->texto_respuesta().toStdString(); }), "Son las diez.");
  core::actualizar_chat_id_telegram("12345");
  EXPECT_EQ(en_gui(w, [w] { return w->texto_respuesta().toStdString(); }), "Telegram: chat_id recibido = 12345");

  en_gui(w, [w] {
    w->showMinimized();
    return 0;
  });
  core::mostrar_ventana_respuesta();
  EXPECT_EQ(en_gui(w, [w] { return w->isMinimized(); }), false);

  // Yes/no questions from another thread wait for the answer.
  auto si =
      std::async(std::launch::async, [&] { return r->preguntar_si_no("Actualización", "¿Instalar la versión 2.0?"); });
  responder(w, QMessageBox::Yes);
  EXPECT_EQ(si.get(), std::optional<bool>(true));
  auto no = std::async(std::launch::async, [&] { return r->preguntar_si_no("Actualización", "¿Instalar?"); });
  responder(w, QMessageBox::No);
  EXPECT_EQ(no.get(), std::optional<bool>(false));
}

}  // namespace
}  // namespace kelo::window
