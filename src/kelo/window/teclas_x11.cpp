#include "kelo/window/teclas_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include "kelo/core/servicios.h"
#include "util/sistema.h"

namespace kelo::window {

namespace {

// Xlib reports grab conflicts through the process-wide error handler. While a grab is
// being checked the handler counts the errors of that one display; everything else goes
// to the handler that was there before.
std::mutex g_error_m;
Display* g_dpy_vigilado = nullptr;
int g_errores = 0;
XErrorHandler g_previo = nullptr;

int _manejador_errores(Display* dpy, XErrorEvent* ev) {
  if (dpy == g_dpy_vigilado) {
    ++g_errores;
    return 0;
  }
  return g_previo ? g_previo(dpy, ev) : 0;
}

// Grabs `kc` with the given modifiers on `root`; true when the server accepted it.
bool _grab(Display* dpy, Window root, KeyCode kc, unsigned mods) {
  std::lock_guard<std::mutex> lk(g_error_m);
  g_dpy_vigilado = dpy;
  g_errores = 0;
  g_previo = XSetErrorHandler(_manejador_errores);
  XGrabKey(dpy, kc, mods, root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  XSetErrorHandler(g_previo);
  g_dpy_vigilado = nullptr;
  return g_errores == 0;
}

void _ungrab(Display* dpy, Window root, KeyCode kc, const unsigned* mods, int n) {
  std::lock_guard<std::mutex> lk(g_error_m);
  g_dpy_vigilado = dpy;
  g_previo = XSetErrorHandler(_manejador_errores);
  for (int i = 0; i < n; ++i) XUngrabKey(dpy, kc, mods[i], root);
  XSync(dpy, False);
  XSetErrorHandler(g_previo);
  g_dpy_vigilado = nullptr;
}

// The lock keys (Caps Lock, Num Lock) change the modifier state of a press; the grab is
// made for every combination of them so that the keys work whatever their state.
constexpr unsigned kModificadores[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr int kNumModificadores = 4;

}  // namespace

bool hay_pantalla_x11() {
  auto d = util::variable_entorno("DISPLAY");
  if (!d || d->empty()) return false;
  Display* dpy = XOpenDisplay(d->c_str());
  if (!dpy) return false;
  XCloseDisplay(dpy);
  return true;
}

struct TeclasGlobalesX11::Estado {
  std::mutex m;
  std::condition_variable cv;
  bool reportado = false;
  bool cancelado = false;
  std::string error;
  std::string teclas;
  int tubo[2] = {-1, -1};  // written to stop the thread
  AlPulsar al_pulsar;

  ~Estado() {
    for (int fd : tubo)
      if (fd >= 0) ::close(fd);
  }

  void reportar(const std::string& err, const std::string& t) {
    {
      std::lock_guard<std::mutex> lk(m);
      reportado = true;
      error = err;
      teclas = t;
    }
    cv.notify_all();
  }
};

namespace {

void _bucle(std::shared_ptr<TeclasGlobalesX11::Estado> st);

}  // namespace

TeclasGlobalesX11::~TeclasGlobalesX11() { detener(); }

std::string TeclasGlobalesX11::iniciar(AlPulsar al_pulsar, double espera_s) {
  if (activo_.load()) return "";
  auto st = std::make_shared<Estado>();
  st->al_pulsar = std::move(al_pulsar);
  if (::pipe2(st->tubo, O_CLOEXEC) != 0) return "no se pudo crear el canal interno";
  core::HiloServicioPtr hilo = core::lanzar_hilo("teclas F8/F9", [st](std::stop_token parar) {
    std::stop_callback despertar(parar, [st] { (void)!::write(st->tubo[1], "x", 1); });
    _bucle(st);
  });
  if (!hilo) return "KELO se está cerrando";

  // Sanitized builds start the display connection about ten times slower (ESCALA_PLAZOS).
  std::unique_lock<std::mutex> lk(st->m);
  bool llego =
      st->cv.wait_for(lk, std::chrono::milliseconds(static_cast<long long>(espera_s * 1000 * core::ESCALA_PLAZOS)),
                      [&] { return st->reportado; });
  if (!llego) {
    // The display does not answer: the thread ends on its own whenever it can.
    st->cancelado = true;
    lk.unlock();
    (void)!::write(st->tubo[1], "x", 1);
    return "la pantalla X11 no respondió a tiempo";
  }
  std::string err = st->error;
  lk.unlock();
  if (!err.empty()) {
    hilo->esperar();
    return err;
  }
  estado_ = st;
  hilo_ = std::move(hilo);
  activo_ = true;
  return "";
}

void TeclasGlobalesX11::detener() {
  if (!estado_) return;
  (void)!::write(estado_->tubo[1], "x", 1);
  if (hilo_) hilo_->esperar();
  hilo_.reset();
  estado_.reset();
  activo_ = false;
}

std::string TeclasGlobalesX11::teclas_activas() const {
  if (!estado_) return "";
  std::lock_guard<std::mutex> lk(estado_->m);
  return estado_->teclas;
}

namespace {

void _bucle(std::shared_ptr<TeclasGlobalesX11::Estado> st) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    st->reportar("no se pudo abrir la pantalla X11 (DISPLAY=" + util::variable_entorno("DISPLAY").value_or("") + ")",
                 "");
    return;
  }
  // A lost connection to the server ends this thread, not the whole program.
  std::atomic<bool> conexion_perdida{false};
  XSetIOErrorExitHandler(
      dpy, [](Display*, void* dato) { static_cast<std::atomic<bool>*>(dato)->store(true); }, &conexion_perdida);
  Window root = DefaultRootWindow(dpy);
  Bool soportado = False;
  XkbSetDetectableAutoRepeat(dpy, True, &soportado);

  const KeyCode kc8 = XKeysymToKeycode(dpy, XK_F8);
  const KeyCode kc9 = XKeysymToKeycode(dpy, XK_F9);
  auto tomar = [&](KeyCode kc) {
    if (kc == 0) return false;
    if (!_grab(dpy, root, kc, 0)) return false;
    for (int i = 1; i < kNumModificadores; ++i) _grab(dpy, root, kc, kModificadores[i]);
    return true;
  };
  const bool ok8 = tomar(kc8);
  const bool ok9 = tomar(kc9);

  {
    std::lock_guard<std::mutex> lk(st->m);
    if (st->cancelado) {
      if (ok8) _ungrab(dpy, root, kc8, kModificadores, kNumModificadores);
      if (ok9) _ungrab(dpy, root, kc9, kModificadores, kNumModificadores);
      XCloseDisplay(dpy);
      return;
    }
  }
  if (!ok8 && !ok9) {
    XCloseDisplay(dpy);
    st->reportar("F8 y F9 no se pudieron reservar (otra aplicación las usa)", "");
    return;
  }
  std::string teclas = ok8 && ok9 ? "F8 F9" : (ok8 ? "F8" : "F9");
  st->reportar("", teclas);

  const int xfd = ConnectionNumber(dpy);
  bool abajo8 = false, abajo9 = false;
  bool conexion_viva = true;
  while (!conexion_perdida.load()) {
    while (!conexion_perdida.load() && XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      const KeyCode kc = static_cast<KeyCode>(ev.xkey.keycode);
      bool* abajo = kc == kc8 && ok8 ? &abajo8 : (kc == kc9 && ok9 ? &abajo9 : nullptr);
      if (!abajo) continue;
      if (ev.type == KeyRelease) {
        *abajo = false;
        continue;
      }
      if (*abajo) continue;  // auto-repeat of a held key
      *abajo = true;
      if (st->al_pulsar) {
        try {
          st->al_pulsar(kc == kc8 ? "F8" : "F9");
        } catch (...) {
        }
      }
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {st->tubo[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) continue;
    if (fds[1].revents) break;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      conexion_viva = false;
      break;
    }
  }
  if (conexion_viva && !conexion_perdida.load()) {
    if (ok8) _ungrab(dpy, root, kc8, kModificadores, kNumModificadores);
    if (ok9) _ungrab(dpy, root, kc9, kModificadores, kNumModificadores);
    XCloseDisplay(dpy);
  }
}

}  // namespace

}  // namespace kelo::window
