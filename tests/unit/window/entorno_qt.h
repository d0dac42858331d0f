#pragma once
// Shared set-up of the window tests: one QApplication on the offscreen platform, a
// private BASE_DIR per test, and the core's plug-in slots restored after each test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "kelo/core/estado.h"
#include "kelo/core/registro.h"
#include "support/estado_global.h"
#include "support/proceso_kelo.h"
#include "util/rutas.h"

namespace kelo::test {

inline QApplication& aplicacion_qt() {
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char nombre[] = "kelo-window-tests";
    static char* argv[] = {nombre, nullptr};
    auto* a = new QApplication(argc, argv);
    a->setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

// Runs the tasks posted to the GUI thread (set_status, set_response, ...), no timers.
inline void entregar() { QCoreApplication::sendPostedEvents(); }

// Processes events (timers included) until `pred` holds or `segundos` pass.
inline bool esperar_que(const std::function<bool()>& pred, double segundos = 5.0) {
  auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(segundos * 1000));
  while (!pred()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class PruebaVentana : public ::testing::Test {
 protected:
  void SetUp() override {
    aplicacion_qt();
    util::fijar_base_dir(base_.ruta());
    core::ui_input_queue.clear();
    core::ui_port_queue.clear();
    core::mic_trigger_event.clear();
    core::mic_listening_event.clear();
    core::config_done_event.clear();
    {
      std::lock_guard<std::mutex> lk(core::mic_mode_override_lock);
      core::mic_mode_override.reset();
    }
  }
  void TearDown() override { entregar(); }
  const std::filesystem::path& base() const { return base_.ruta(); }

 private:
  EstadoGlobalGuardado estado_;  // the registry, the board and BASE_DIR come back
  CarpetaTemporal base_{"kelo-window"};
};

}  // namespace kelo::test
