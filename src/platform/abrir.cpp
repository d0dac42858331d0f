#include "platform/abrir.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "util/proceso.h"

namespace kelo::platform {

bool abrir_con_aplicacion_predeterminada(const std::filesystem::path& archivo, std::string* error) {
  // xdg-open normally hands the file over and exits at once; some openers keep it in
  // the foreground for as long as the application runs. Wait a little for its verdict,
  // then leave it running and let a background thread collect it.
  std::string err;
  int pid = util::lanzar_desacoplado({"xdg-open", archivo.string()}, &err);
  if (pid < 0) {
    if (error) *error = "xdg-open: " + err;
    return false;
  }
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < limite) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return true;
      if (error) {
        *error = WIFEXITED(st) ? "xdg-open exited with status " + std::to_string(WEXITSTATUS(st))
                               : std::string("xdg-open was killed");
      }
      return false;
    }
    if (r < 0 && errno != EINTR) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::thread([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace kelo::platform
