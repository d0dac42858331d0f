#include "kelo/window/instalar.h"

#include <QApplication>
#include <QMessageBox>
#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include "kelo/core/capacidades/ventana.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/servicios.h"
#include "kelo/window/kelo_mini_window.h"
#include "kelo/window/puente_gui.h"
#include "kelo/window/teclas_x11.h"
#include "util/log.h"
#include "util/sistema.h"

namespace kelo::window {

namespace {

// The window, while its thread runs. Callers from other threads use it under the shared
// lock (their calls only post work to it); the window thread takes the lock exclusively
// to forget it before destroying it.
std::shared_mutex g_ventana_m;
KeloMiniWindow* g_ventana = nullptr;
std::atomic<bool> g_hilo_iniciado{false};
// The window thread's id while it runs. Other threads compare against it instead of asking
// the toolkit which thread they are on: that question makes the toolkit adopt the caller
// and keep bookkeeping for it that is never freed for the program's first thread.
std::atomic<std::thread::id> g_hilo_gui{};

// Runs `f` with the window, when there is one; false without.
template <typename F>
bool con_ventana(F&& f) {
  std::shared_lock<std::shared_mutex> lk(g_ventana_m);
  if (!g_ventana) return false;
  f(g_ventana);
  return true;
}

std::mutex g_hotkeys_m;
std::unique_ptr<TeclasGlobalesX11> g_hotkeys;

QtMessageHandler g_manejador_previo = nullptr;

// The toolkit warns that its application object lives on a thread other than the
// first one; that is how this program is built, so that one warning is dropped.
void _filtro_mensajes_qt(QtMsgType tipo, const QMessageLogContext& ctx, const QString& msg) {
  if (msg.contains(QStringLiteral("was not created in the main() thread"))) return;
  if (g_manejador_previo) g_manejador_previo(tipo, ctx, msg);
}

// A platform plug-in chosen explicitly (offscreen, vnc, ...) is trusted; otherwise an
// X11 display must answer.
bool _hay_escritorio() {
  auto qpa = util::variable_entorno("QT_QPA_PLATFORM");
  if (qpa && !qpa->empty() && qpa->rfind("xcb", 0) != 0) return true;
  return hay_pantalla_x11();
}

void _hilo_gui(const std::stop_token& parar, const std::string& puerto, bool abrir_config) {
  static int argc = 1;
  static char nombre[] = "kelo";
  static char* argv[] = {nombre, nullptr};
  g_manejador_previo = qInstallMessageHandler(_filtro_mensajes_qt);
  g_hilo_gui = std::this_thread::get_id();
  auto app = std::make_unique<QApplication>(argc, argv);
  app->setQuitOnLastWindowClosed(false);
  auto w = std::make_unique<KeloMiniWindow>(core::ui_input_queue, core::ui_port_queue, puerto, abrir_config);
  w->show();
  {
    std::unique_lock<std::shared_mutex> lk(g_ventana_m);
    g_ventana = w.get();
  }
  core::ui_ready_event.set();
  {
    // The stop ends the event loop (and a question box open in it); a stop requested
    // before the loop runs is taken as soon as it does. exit(), not quit(): quitting asks
    // the windows to close, and the main window only minimises. It goes through a bridge
    // like every other call from outside this thread.
    auto puente = std::make_shared<PuenteGui>(app.get());
    std::stop_callback salir(parar, [puente] { puente->publicar([] { QCoreApplication::exit(0); }); });
    w->mainloop();
    puente->cerrar();
  }
  {
    std::unique_lock<std::shared_mutex> lk(g_ventana_m);
    g_ventana = nullptr;
  }
  // The window and its timers go before the toolkit, on this thread, while the rest of
  // the program still exists.
  w.reset();
  app.reset();
  g_hilo_gui = std::thread::id{};
}

}  // namespace

KeloMiniWindow* ventana_actual() {
  std::shared_lock<std::shared_mutex> lk(g_ventana_m);
  return g_ventana;
}

bool iniciar_ventana_texto(const std::string& puerto_inicial, bool abrir_config) {
  if (g_hilo_iniciado.load()) return true;
  if (!_hay_escritorio()) {
    util::log("ℹ️ Ventana de texto desactivada: no hay un escritorio gráfico disponible (DISPLAY).");
    return false;
  }
  g_hilo_iniciado = true;
  if (!core::lanzar_hilo("ventana", [puerto_inicial, abrir_config](std::stop_token parar) {
        _hilo_gui(parar, puerto_inicial, abrir_config);
      })) {
    g_hilo_iniciado = false;
    return false;
  }
  return true;
}

bool iniciar_hotkeys_x11() {
  std::lock_guard<std::mutex> lk(g_hotkeys_m);
  if (g_hotkeys && g_hotkeys->activo()) return true;
  auto display = util::variable_entorno("DISPLAY");
  if (!display || display->empty()) return false;
  auto t = std::make_unique<TeclasGlobalesX11>();
  std::string err = t->iniciar(
      [](const std::string& tecla) {
        // The key grab takes F8/F9 before any window sees them; while the program's own
        // window is the active one they act as its keys (typed text is sent).
        bool en_ventana = false;
        con_ventana([&](KeloMiniWindow* w) {
          en_ventana = w->activa() && w->ejecutar_en_gui([w, tecla] {
            if (tecla == "F8")
              w->_on_hotkey_docs();
            else
              w->_on_hotkey_general();
          });
        });
        if (en_ventana) return;
        core::procesar_hotkey_mic(tecla == "F8" ? core::MODO_DOCS : core::MODO_NORMAL);
      },
      1.0);
  if (!err.empty()) {
    util::log("⚠️ No se pudieron activar hotkeys globales (X11): " + err);
    return false;
  }
  util::log("⌨️ Hotkeys globales activas (X11): F8 documentos, F9 general.");
  g_hotkeys = std::move(t);
  return true;
}

void detener_hotkeys_globales() {
  std::lock_guard<std::mutex> lk(g_hotkeys_m);
  if (g_hotkeys) g_hotkeys->detener();
  g_hotkeys.reset();
}

void iniciar_hotkeys_globales() {
  if (iniciar_hotkeys_x11()) return;
  // There is no other facility that delivers keys from every application here.
  util::log("ℹ️ Hotkeys globales desactivadas: no hay un escritorio X11 donde registrarlas.");
}

std::optional<bool> preguntar_si_no(const std::string& titulo, const std::string& texto) {
  auto preguntar_en = [titulo, texto](KeloMiniWindow* w) -> bool {
    auto r = QMessageBox::question(w, QString::fromStdString(titulo), QString::fromStdString(texto),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return r == QMessageBox::Yes;
  };
  KeloMiniWindow* propia = ventana_actual();
  if (propia && std::this_thread::get_id() == g_hilo_gui.load()) return preguntar_en(propia);
  // Posted to the window thread and waited for outside the lock; when the window goes
  // first, the task (and with it the promise) is dropped and the answer is absent.
  auto promesa = std::make_shared<std::promise<bool>>();
  auto futuro = promesa->get_future();
  bool enviada = false;
  con_ventana([&](KeloMiniWindow* w) {
    enviada = w->ejecutar_en_gui([promesa, preguntar_en, w] {
      try {
        promesa->set_value(preguntar_en(w));
      } catch (...) {
        promesa->set_exception(std::current_exception());
      }
    });
  });
  if (!enviada) return std::nullopt;
  try {
    return futuro.get();
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

class VentanaQt : public core::Ventana {
 public:
  bool iniciar_ventana_texto(const std::string& puerto, bool abrir) override {
    return window::iniciar_ventana_texto(puerto, abrir);
  }
  bool hay_ventana() override { return ventana_actual() != nullptr; }
  void set_response(const std::string& texto) override {
    con_ventana([&](KeloMiniWindow* w) { w->set_response(texto); });
  }
  void set_status(const std::string& estado, const std::string& detalle) override {
    con_ventana([&](KeloMiniWindow* w) { w->set_status(estado, detalle); });
  }
  void show_window() override {
    con_ventana([](KeloMiniWindow* w) { w->show_window(); });
  }
  std::optional<bool> preguntar_si_no(const std::string& titulo, const std::string& texto) override {
    return window::preguntar_si_no(titulo, texto);
  }
  void iniciar_hotkeys_globales() override { window::iniciar_hotkeys_globales(); }
};

}  // namespace

void instalar() { core::instalar_ventana(std::make_shared<VentanaQt>()); }

}  // namespace kelo::window
