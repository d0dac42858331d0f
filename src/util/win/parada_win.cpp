// Windows: the stop request with a manual-reset event in place of the Linux eventfd.
// There is no descriptor to poll: fd_parada() is -1, and waits that need the request
// beside a handle use evento_parada_windows().
#include "util/win/parada_win.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/parada.h"

namespace kelo::util {
namespace {

// Never destroyed: threads that outlive main may still look at it.
struct Parada {
  std::stop_source fuente;
  HANDLE evento = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

Parada& parada() {
  static Parada* p = new Parada();
  return *p;
}

}  // namespace

void levantar_parada() {
  Parada& p = parada();
  if (!p.fuente.request_stop()) return;
  if (p.evento) SetEvent(p.evento);
}

bool parada_pedida() { return parada().fuente.stop_requested(); }

std::stop_token token_parada() { return parada().fuente.get_token(); }

int fd_parada() { return -1; }

void* evento_parada_windows() { return parada().evento; }

bool dormir_o_parar(double segundos) {
  std::stop_token token = token_parada();
  if (token.stop_requested()) return true;
  if (segundos <= 0) return false;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lk(m);
  return cv.wait_for(lk, token, std::chrono::duration<double>(segundos), [] { return false; }) ||
         token.stop_requested();
}

}  // namespace kelo::util
