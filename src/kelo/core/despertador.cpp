/*
 * Wraps an eventfd counter: each ring adds one, a single read clears them all, and poll sees the
 * descriptor as readable in between.
 */
#include "kelo/core/despertador.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace kelo::core {

Despertador::Despertador() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::runtime_error("no se pudo crear el aviso del bucle principal");
}

Despertador::~Despertador() {
  if (fd_ >= 0) ::close(fd_);
}

void Despertador::despertar() {
  uint64_t uno = 1;
  // A full counter (never in practice) is still readable: nothing is lost.
  [[maybe_unused]] ssize_t n = ::write(fd_, &uno, sizeof uno);
}

void Despertador::vaciar() {
  uint64_t n;
  [[maybe_unused]] ssize_t r = ::read(fd_, &n, sizeof n);
}

bool Despertador::esperar(double timeout_s) {
  pollfd pf{fd_, POLLIN, 0};
  // Rounds up so that a short wait does not become a busy loop: 0.0004 s gives 1 ms, not 0. A
  // negative timeout returns at once.
  const int ms = static_cast<int>(std::ceil(std::max(0.0, timeout_s) * 1000.0));
  int r;
  do {
    r = ::poll(&pf, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

Despertador& despertador_bucle() {
  static Despertador* d = new Despertador();
  return *d;
}

}  // namespace kelo::core
