// Windows: the stop request's side of the system is a manual-reset event. There is no
// descriptor to poll: fd_parada() is -1, and waits that need the request beside a handle
// use evento_parada_windows().
#include "util/win/parada_win.h"

#include <windows.h>

#include "util/detalle_sistema.h"
#include "util/parada.h"

namespace kelo::util {
namespace {

HANDLE evento() {
  static const HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return h;
}

}  // namespace

int fd_parada() { return -1; }

void* evento_parada_windows() { return evento(); }

void detalle::avisar_parada_sistema() {
  if (HANDLE h = evento()) SetEvent(h);
}

}  // namespace kelo::util
