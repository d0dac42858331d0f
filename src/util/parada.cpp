#include "util/parada.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/detalle_sistema.h"

namespace kelo::util {
namespace {

// Never destroyed: threads that outlive main may still look at it.
std::stop_source& fuente() {
  static auto* f = new std::stop_source();
  return *f;
}

}  // namespace

void levantar_parada() {
  // True only for the call that raises it, so the system is notified once.
  if (!fuente().request_stop()) return;
  detalle::avisar_parada_sistema();
}

bool parada_pedida() { return fuente().stop_requested(); }

std::stop_token token_parada() { return fuente().get_token(); }

bool dormir_o_parar(double segundos) { return dormir_o_parar(token_parada(), segundos); }

bool dormir_o_parar(const std::stop_token& token, double segundos) {
  if (token.stop_requested()) return true;
  if (segundos <= 0) return false;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lk(m);
  return cv.wait_for(lk, token, std::chrono::duration<double>(segundos), [] { return false; }) ||
         token.stop_requested();
}

}  // namespace kelo::util
