// POSIX: the stop request's descriptor is an eventfd, written once when the stop is
// raised (whoever asks for it first creates it, so a stop raised earlier is seen too).
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "util/detalle_sistema.h"
#include "util/parada.h"

namespace kelo::util {
namespace {

int evento() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

}  // namespace

int fd_parada() { return evento(); }

void detalle::avisar_parada_sistema() {
  int fd = evento();
  if (fd < 0) return;
  uint64_t uno = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &uno, sizeof uno);
}

}  // namespace kelo::util
