/*
 * Counts announced memory updates in g_pendientes and lets callers wait until the count is back at
 * zero. The constructor of ActualizacionMemoria raises it, lanzar runs actualizar on a thread or
 * in place, and terminada lowers it and wakes the waiters. Where both locks are held,
 * historial_lock is taken before g_m; actualizar has released the history again by the time
 * terminada runs.
 */
#include "kelo/core/memoria_diferida.h"

#include <condition_variable>
#include <exception>

#include "kelo/core/capacidades/memoria.h"
#include "kelo/core/estado.h"
#include "kelo/core/servicios.h"
#include "util/http.h"
#include "util/log.h"

namespace kelo::core {
namespace {

std::mutex g_m;
std::condition_variable g_cv;
int g_pendientes = 0;  // guarded by g_m

void anunciar() {
  std::lock_guard<std::mutex> lk(g_m);
  ++g_pendientes;
}

void terminada() {
  {
    std::lock_guard<std::mutex> lk(g_m);
    --g_pendientes;
  }
  g_cv.notify_all();
}

bool pendiente() {
  std::lock_guard<std::mutex> lk(g_m);
  return g_pendientes > 0;
}

void actualizar(const std::string& pregunta, const std::string& respuesta) {
  // The user heard the reply already: a stop requested now still lets this update finish.
  util::AcabarAunqueSePare sin_corte;
  // A failed update keeps the old memoria and is only logged: terminada must still be reached, or
  // the waiters would block for good.
  try {
    std::lock_guard<std::recursive_mutex> lk(historial_lock);
    if (auto cli = openai::cliente()) memoria = memoria_larga()->actualizar(pregunta, respuesta, memoria, *cli);
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ Error al actualizar memoria: ") + e.what());
  }
}

}  // namespace

ActualizacionMemoria::ActualizacionMemoria(std::string pregunta, std::string respuesta)
    : pregunta_(std::move(pregunta)), respuesta_(std::move(respuesta)) {
  anunciar();
}

ActualizacionMemoria::~ActualizacionMemoria() { lanzar(); }

void ActualizacionMemoria::lanzar() {
  if (lanzada_) return;
  lanzada_ = true;
  // The body ignores its stop token: the stop waits for it instead.
  auto hilo = lanzar_hilo("actualización de memoria", [p = pregunta_, r = respuesta_](std::stop_token) {
    actualizar(p, r);
    terminada();
  });
  if (hilo) return;
  actualizar(pregunta_, respuesta_);
  terminada();
}

void esperar_memoria_al_dia() {
  std::unique_lock<std::mutex> lk(g_m);
  g_cv.wait(lk, [] { return g_pendientes == 0; });
}

std::unique_lock<std::recursive_mutex> tomar_historial_al_dia() {
  for (;;) {
    esperar_memoria_al_dia();
    std::unique_lock<std::recursive_mutex> lk(historial_lock);
    // Another turn may have announced an update between the wait and the lock. The lock is then
    // dropped and the wait repeated, since that update needs historial_lock to finish.
    if (!pendiente()) return lk;
  }
}

}  // namespace kelo::core
