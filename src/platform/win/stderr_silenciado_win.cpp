// Windows: standard error to NUL for the object's lifetime, through the C runtime's
// descriptors (what native libraries write with).
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/stderr_silenciado.h"
#include "util/sistema.h"

namespace kelo::platform {

StderrSilenciado::StderrSilenciado() {
  if (util::variable_entorno("KELO_AUDIO_VERBOSE")) return;
  std::fflush(stderr);
  int nulo = _open("NUL", _O_WRONLY);
  if (nulo < 0) return;
  guardado_ = _dup(2);
  if (guardado_ >= 0 && _dup2(nulo, 2) != 0) {
    _close(guardado_);
    guardado_ = -1;
  }
  _close(nulo);
}

StderrSilenciado::~StderrSilenciado() {
  if (guardado_ < 0) return;
  std::fflush(stderr);
  _dup2(guardado_, 2);
  _close(guardado_);
}

}  // namespace kelo::platform
