#pragma once
// The owner of the program's background threads and of its one orderly stop. Every library
// may start its threads here; the core adds what the stop must cut for its main loop.
//
// Every long-lived thread (the window, the hotkeys, the Enter key, the update check, the
// reminder scheduler, the Telegram loop, the announcement worker, the connections
// listener, the document rebuild, the MQTT connection, the audio start-up) is started with
// lanzar_hilo and gets a stop token; a wait that no token reaches (a voice being played)
// registers its stop with al_parar. SIGINT, SIGTERM, the window's "Cerrar KELO" and the end of the main loop all
// lead to pedir_parada: no new input is taken, speech and recording are cut, network
// transfers are abandoned, every thread is told. The main thread then calls
// terminar_servicios, which waits for the threads (a file save in progress finishes)
// and returns the exit status for main; the whole stop takes less than two seconds, and a
// second SIGINT or SIGTERM ends the process at once.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "util/sync.h"

namespace kelo::util {

// One thread owned by a Servicios. The handle may be kept by whoever started the thread
// to stop it on its own (a closed window's listener); the services join it.
class HiloServicio {
 public:
  const std::string& nombre() const { return nombre_; }
  // Asks this thread's stop token.
  void pedir_parada() { fuente_.request_stop(); }
  bool terminado() const { return fin_.is_set(); }
  // Waits for the body to return.
  void esperar() const { fin_.wait(); }
  // pedir_parada, then waits without limit.
  void detener() {
    pedir_parada();
    esperar();
  }

 private:
  friend class Servicios;
  std::string nombre_;
  std::stop_source fuente_;
  mutable Evento fin_;
  std::thread hilo_;  // joined by the Servicios only
};

using HiloServicioPtr = std::shared_ptr<HiloServicio>;

class Servicios {
 public:
  Servicios() = default;
  // Asks every thread to stop and joins them all (for instances other than the program's).
  ~Servicios();
  Servicios(const Servicios&) = delete;
  Servicios& operator=(const Servicios&) = delete;

  // Starts `cuerpo` on a thread of its own; the body gets its stop token and must return
  // soon after a stop is requested. An exception that escapes the body is printed. Null,
  // and nothing started, once the stop was requested or when no thread can be created.
  HiloServicioPtr lanzar(std::string nombre, std::function<void(std::stop_token)> cuerpo);
  // An action of the stop, for a wait that no stop token reaches (a library's own
  // network thread, a speech being played). Actions run once, in the order given, on the
  // thread that requests the stop; one given after the stop runs at once.
  void al_parar(std::function<void()> accion);
  // Requests the stop of every thread and runs the actions; true for the one call that
  // did it.
  bool pedir_parada();
  // Waits until every thread has ended or `limite` has come, joining the ended ones; the
  // names of the threads still running.
  std::vector<std::string> esperar_hilos(std::chrono::steady_clock::time_point limite);
  // Names of the threads that have not ended yet.
  std::vector<std::string> hilos_vivos() const;

 private:
  void recoger_terminados();

  mutable std::mutex m_;
  bool parando_ = false;
  std::vector<HiloServicioPtr> hilos_;
  std::vector<std::function<void()>> acciones_;
};

// Builds instrumented by a sanitizer run the libraries' own start-up (the audio library's
// device probing above all) about ten times slower; their stop waits as much longer, and so
// do the waits for a slow answer at start-up (the X11 display of the global keys).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int ESCALA_PLAZOS = 10;
#else
inline constexpr int ESCALA_PLAZOS = 1;
#endif

// How long the stop waits for the threads, and when the process ends anyway.
inline constexpr std::chrono::milliseconds PLAZO_HILOS{1500 * ESCALA_PLAZOS};
inline constexpr std::chrono::milliseconds PLAZO_FINAL{1900 * ESCALA_PLAZOS};

// The program's own services (never destroyed).
Servicios& servicios();

// servicios().lanzar and servicios().al_parar.
HiloServicioPtr lanzar_hilo(std::string nombre, std::function<void(std::stop_token)> cuerpo);
void al_parar(std::function<void()> accion);

// A subsystem's one background thread (the reminders' or the timers' scheduler): started
// at most once while it runs, stopped and waited for on request. Any thread may call
// either, at any time.
class HiloUnico {
 public:
  // Starts `cuerpo` on the program's services unless this thread is running already.
  void iniciar(const std::string& nombre, std::function<void(std::stop_token)> cuerpo);
  // Stops it and waits for its end; nothing when it is not running.
  void detener();

 private:
  std::mutex m_;
  HiloServicioPtr hilo_;
};

// The orderly stop (any thread, any number of times): prints "🛑 Cerrando KELO...",
// raises the process-wide stop request (util/parada.h), stops the services and starts the
// guard that ends the process if it is still there after PLAZO_FINAL.
void pedir_parada();
// True from the first pedir_parada on (a moment before the process-wide request is raised).
bool parada_ordenada_pedida();
// Sleeps up to `segundos`; true, at once, when the stop is or gets requested.
bool esperar_parada(double segundos);

// Once, first thing in main: SIGINT and SIGTERM lead to the orderly stop (the handler
// only writes to a pipe that a thread of the services reads; a second signal ends the
// process at once), and console input is read without a stdio buffer (its readers wait
// with poll(), see util/consola.h).
void iniciar_servicios();
// The end of main: requests the stop if nobody did, waits for the threads and returns
// `codigo`. A thread still running after PLAZO_HILOS is named on the console and the
// process ends there with `codigo`, without running the exit handlers under it.
int terminar_servicios(int codigo = 0);

}  // namespace kelo::util
