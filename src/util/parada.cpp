#include "util/parada.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kelo::util {
namespace {

// Neither is ever destroyed: threads that outlive main may still look at them.
struct Parada {
  std::stop_source fuente;
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

Parada& parada() {
  static Parada* p = new Parada();
  return *p;
}

}  // namespace

void levantar_parada() {
  Parada& p = parada();
  if (!p.fuente.request_stop()) return;
  if (p.fd >= 0) {
    uint64_t uno = 1;
    [[maybe_unused]] ssize_t n = ::write(p.fd, &uno, sizeof uno);
  }
}

bool parada_pedida() { return parada().fuente.stop_requested(); }

std::stop_token token_parada() { return parada().fuente.get_token(); }

int fd_parada() { return parada().fd; }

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
