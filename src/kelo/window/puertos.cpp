/*
 * Lists serial ports through a replaceable, mutex-guarded source, turning any exception into an
 * empty list.
 */
#include "kelo/window/puertos.h"

#include <mutex>

#include "serial_utils/puertos.h"

namespace kelo::window {

namespace {
std::mutex g_m;
ListadorPuertos g_listador;

std::vector<PuertoListado> _listado_por_defecto() { return serial_utils::listar_puertos_disponibles(); }
}  // namespace

std::vector<PuertoListado> listar_puertos_disponibles() {
  ListadorPuertos f;
  {
    std::lock_guard<std::mutex> lk(g_m);
    // Copied so the listing runs without the lock; a lister that calls fijar_listador_puertos
    // would otherwise deadlock.
    f = g_listador;
  }
  try {
    return f ? f() : _listado_por_defecto();
  } catch (...) {
    return {};
  }
}

void fijar_listador_puertos(ListadorPuertos f) {
  std::lock_guard<std::mutex> lk(g_m);
  g_listador = std::move(f);
}

}  // namespace kelo::window
