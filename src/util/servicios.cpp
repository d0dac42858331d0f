/*
 * Runs the program's service threads and brings them down in order. Servicios holds a handle for
 * each thread; its stop signals them and runs the registered actions. A signal travels from the
 * handler through a pipe to a listening thread, which calls the global pedir_parada; that starts
 * the guard, raises the shared stop and then stops the services. terminar_servicios makes the same
 * request, waits for the threads up to a deadline, and returns the exit code or ends the process.
 */
#include "util/servicios.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <system_error>

#include "util/log.h"
#include "util/parada.h"
#include "util/texto.h"

namespace kelo::util {

// ---------------------------------------------------------------- Servicios

Servicios::~Servicios() {
  // With the stop requested, lanzar refuses new threads, so the list taken below is complete. The
  // joins have no time limit and run without the lock, which a thread may still need to finish.
  pedir_parada();
  std::vector<HiloServicioPtr> hilos;
  {
    std::lock_guard<std::mutex> lk(m_);
    hilos.swap(hilos_);
  }
  for (auto& h : hilos)
    if (h->hilo_.joinable()) h->hilo_.join();
}

// A thread calling lanzar from its own body has not finished yet, so it stays listed and does not
// try to join itself.
void Servicios::recoger_terminados() {
  std::vector<HiloServicioPtr> terminados;
  {
    std::lock_guard<std::mutex> lk(m_);
    for (auto it = hilos_.begin(); it != hilos_.end();) {
      if ((*it)->terminado()) {
        terminados.push_back(std::move(*it));
        it = hilos_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The body has returned: the join waits only for the thread's last steps.
  for (auto& h : terminados)
    if (h->hilo_.joinable()) h->hilo_.join();
}

// Returns null once the stop has begun or when no thread can be created, so callers must check.
// The lock is held from the test of parando_ to push_back: a stop cannot slip in between and miss
// the new thread.
HiloServicioPtr Servicios::lanzar(std::string nombre, std::function<void(std::stop_token)> cuerpo) {
  recoger_terminados();
  auto h = std::make_shared<HiloServicio>();
  h->nombre_ = std::move(nombre);
  std::lock_guard<std::mutex> lk(m_);
  if (parando_) return nullptr;
  // The list holds the handle until the thread is joined, so the raw pointer stays valid.
  HiloServicio* yo = h.get();
  try {
    h->hilo_ = std::thread([yo, cuerpo = std::move(cuerpo)] {
      // An exception leaving a thread's function would end the whole process through
      // std::terminate.
      try {
        cuerpo(yo->fuente_.get_token());
      } catch (const std::exception& e) {
        util::log("⚠️ El hilo \"" + yo->nombre_ + "\" terminó por un error: " + e.what());
      } catch (...) {
        util::log("⚠️ El hilo \"" + yo->nombre_ + "\" terminó por un error.");
      }
      // Set after the catches, so a body that threw counts as finished too.
      yo->fin_.set();
    });
  } catch (const std::system_error& e) {
    util::log("⚠️ No se pudo iniciar el hilo \"" + h->nombre_ + "\": " + e.what());
    return nullptr;
  }
  hilos_.push_back(h);
  return h;
}

// Once the stop has begun its actions are already taken, so a late one runs here, on the caller's
// thread and without the lock.
void Servicios::al_parar(std::function<void()> accion) {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (!parando_) {
      acciones_.push_back(std::move(accion));
      return;
    }
  }
  accion();
}

// The first call does the work; later ones return false without waiting for it. Threads are
// signalled before the actions run, and the actions run without the lock, so they may call lanzar
// or al_parar.
bool Servicios::pedir_parada() {
  std::vector<HiloServicioPtr> hilos;
  std::vector<std::function<void()>> acciones;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (parando_) return false;
    parando_ = true;
    hilos = hilos_;
    acciones.swap(acciones_);
  }
  for (auto& h : hilos) h->pedir_parada();
  for (auto& a : acciones) {
    try {
      a();
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error al detener un servicio: ") + e.what());
    } catch (...) {
      util::log("⚠️ Error al detener un servicio.");
    }
  }
  return true;
}

// The threads share one deadline: with 3 s left and 2 spent on the first, the second gets 1. After
// that the wait is clamped to zero.
std::vector<std::string> Servicios::esperar_hilos(std::chrono::steady_clock::time_point limite) {
  std::vector<HiloServicioPtr> hilos;
  {
    std::lock_guard<std::mutex> lk(m_);
    hilos = hilos_;
  }
  std::vector<std::string> faltan;
  for (auto& h : hilos) {
    auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (!h->fin_.wait(std::max(resto, std::chrono::milliseconds(0)))) faltan.push_back(h->nombre_);
  }
  recoger_terminados();
  return faltan;
}

std::vector<std::string> Servicios::hilos_vivos() const {
  std::lock_guard<std::mutex> lk(m_);
  std::vector<std::string> v;
  for (const auto& h : hilos_)
    if (!h->terminado()) v.push_back(h->nombre_);
  return v;
}

// ---------------------------------------------------------------- the program's stop

namespace {

std::atomic<bool> g_parada{false};

// The guard: ends the process when the stop has not finished in time.
struct Guardia {
  std::mutex m;
  std::condition_variable cv;
  bool iniciada = false;  // inicio is set
  bool listo = false;     // the stop has finished
  std::chrono::steady_clock::time_point inicio;
  std::thread hilo;
};
// Never destroyed: destroying a std::thread that is still joinable calls std::terminate.
Guardia& guardia() {
  static Guardia* g = new Guardia();
  return *g;
}

// The signal pipe: the handler writes one byte, a thread of the services reads it.
int g_tubo[2] = {-1, -1};
std::atomic<int> g_senales{0};

// Runs in signal context, where logging or taking a lock could deadlock, so it just writes a byte.
// SIGINT and SIGTERM share the count: one of each takes the second-signal branch.
void _al_recibir_senal(int sig) {
  if (g_senales.fetch_add(1) > 0) {
    // A second signal: the default action, at once.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // The raised signal stays blocked while its handler runs; returning lets it act.
    return;
  }
  // The interrupted code may be about to read errno, which write() can change.
  const int guardado = errno;
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_tubo[1], &byte, 1);
  errno = guardado;
}

// fd_parada wakes this poll when the stop was raised elsewhere; without it the thread would sleep
// on and hold up the exit.
void _escuchar_senales(std::stop_token parar) {
  pollfd fds[2] = {{g_tubo[0], POLLIN, 0}, {util::fd_parada(), POLLIN, 0}};
  while (!parar.stop_requested()) {
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents) return;
    if (fds[0].revents) {
      pedir_parada();
      return;
    }
  }
}

}  // namespace

Servicios& servicios() {
  static Servicios* s = new Servicios();
  return *s;
}

HiloServicioPtr lanzar_hilo(std::string nombre, std::function<void(std::stop_token)> cuerpo) {
  return servicios().lanzar(std::move(nombre), std::move(cuerpo));
}

void al_parar(std::function<void()> accion) { servicios().al_parar(std::move(accion)); }

// A start does nothing while the previous thread runs. After the stop has begun, lanzar_hilo gives
// null and hilo_ stays empty.
void HiloUnico::iniciar(const std::string& nombre, std::function<void(std::stop_token)> cuerpo) {
  std::lock_guard<std::mutex> lk(m_);
  if (hilo_ && !hilo_->terminado()) return;
  hilo_ = lanzar_hilo(nombre, std::move(cuerpo));
}

// The handle is taken under the lock and stopped outside it, so iniciar is not held up meanwhile.
void HiloUnico::detener() {
  HiloServicioPtr actual;
  {
    std::lock_guard<std::mutex> lk(m_);
    actual = std::move(hilo_);
  }
  if (actual) actual->detener();
}

// One caller gets past the exchange. The guard starts first, so its limit also covers the actions
// run by servicios().pedir_parada().
void pedir_parada() {
  if (g_parada.exchange(true)) return;
  util::log("🛑 Cerrando KELO...");
  Guardia& g = guardia();
  {
    std::lock_guard<std::mutex> lk(g.m);
    g.inicio = std::chrono::steady_clock::now();
    g.iniciada = true;
    try {
      g.hilo = std::thread([&g] {
        std::unique_lock<std::mutex> lk2(g.m);
        if (g.cv.wait_until(lk2, g.inicio + PLAZO_FINAL, [&] { return g.listo; })) return;
        lk2.unlock();
        util::log("⚠️ KELO no terminó a tiempo (" + util::unir(servicios().hilos_vivos(), ", ") +
                  "); se cierra ya.");
        ::_exit(0);
      });
    } catch (const std::system_error&) {
      // Without the guard the stop still runs; it only loses its time limit.
    }
  }
  g.cv.notify_all();
  util::levantar_parada();
  servicios().pedir_parada();
}

bool parada_ordenada_pedida() { return g_parada.load(); }

bool esperar_parada(double segundos) { return util::dormir_o_parar(segundos); }

void iniciar_servicios() {
  // Console reads wait with poll() on the descriptor: a stdio buffer would hide typed lines
  // from it.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  // The pipe must exist before the handlers that write to it, and O_NONBLOCK keeps a handler from
  // blocking. A second call finds it open and installs nothing.
  if (g_tubo[0] < 0 && ::pipe2(g_tubo, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction sa {};
    sa.sa_handler = _al_recibir_senal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes interrupted reads, but not poll(), hence the EINTR test in
    // _escuchar_senales.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    lanzar_hilo("señales", _escuchar_senales);
  }
}

int terminar_servicios(int codigo) {
  pedir_parada();
  Guardia& g = guardia();
  std::chrono::steady_clock::time_point inicio;
  {
    // Another thread may be the one that requested the stop, a moment ago.
    std::unique_lock<std::mutex> lk(g.m);
    g.cv.wait(lk, [&] { return g.iniciada; });
    inicio = g.inicio;
  }
  // The deadline counts from the request: if the stop was asked for 2 s ago, 2 s of PLAZO_HILOS
  // are already spent.
  auto faltan = servicios().esperar_hilos(inicio + PLAZO_HILOS);
  if (!faltan.empty()) {
    util::log("⚠️ Hilos que no terminaron a tiempo: " + util::unir(faltan, ", "));
    // _exit skips the static destructors that running threads could trip over, but also the stdio
    // flush, so that is done by hand.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(codigo);
  }
  {
    std::lock_guard<std::mutex> lk(g.m);
    g.listo = true;
  }
  g.cv.notify_all();
  if (g.hilo.joinable()) g.hilo.join();
  std::fflush(stdout);
  std::fflush(stderr);
  return codigo;
}

}  // namespace kelo::util
