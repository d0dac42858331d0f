/*
 * Points standard error at /dev/null on Linux while the object lives and then puts it back;
 * guardado_ keeps a duplicate of the original descriptor, and -1 tells the destructor that there
 * is nothing to restore.
 */
#include "platform/stderr_silenciado.h"

#include "util/sistema.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace kelo::platform {

#if defined(__linux__)

StderrSilenciado::StderrSilenciado() {
  if (util::variable_entorno("KELO_AUDIO_VERBOSE")) return;
  std::fflush(stderr);
  int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nulo < 0) return;
  guardado_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (guardado_ >= 0) ::dup2(nulo, STDERR_FILENO);
  ::close(nulo);
}

StderrSilenciado::~StderrSilenciado() {
  if (guardado_ < 0) return;
  // Text still buffered belongs to the silenced stretch, so it goes out before the descriptor
  // switches back.
  std::fflush(stderr);
  ::dup2(guardado_, STDERR_FILENO);
  ::close(guardado_);
}

#else

StderrSilenciado::StderrSilenciado() = default;
StderrSilenciado::~StderrSilenciado() = default;

#endif

}  // namespace kelo::platform
