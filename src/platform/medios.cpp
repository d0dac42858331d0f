/*
 * Sends media keys by running playerctl, and finds, starts, polls and ends an external player run
 * as a child process. The id from lanzar_reproductor goes to proceso_vivo, which also reaps the
 * child once it has ended. terminar_proceso relies on that check before its first signal and while
 * it waits.
 */
#include "platform/medios.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "util/proceso.h"
#include "util/rutas.h"

namespace kelo::platform {
namespace fs = std::filesystem;

namespace {

bool playerctl(const std::string& orden, std::string* error) {
  util::OpcionesProceso op;
  op.timeout_s = 5.0;
  auto r = util::ejecutar_proceso({"playerctl", orden}, op);
  if (r.exito()) return true;
  if (error) {
    if (!r.inicio) {
      *error = r.error;
    } else if (r.agotado) {
      *error = "playerctl " + orden + ": time-out";
    } else {
      // Standard output stands in when nothing was written to standard error.
      std::string detalle = r.errores.empty() ? r.salida : r.errores;
      while (!detalle.empty() && (detalle.back() == '\n' || detalle.back() == '\r')) detalle.pop_back();
      *error = "playerctl " + orden + " exited with status " + std::to_string(r.codigo) +
               (detalle.empty() ? "" : ": " + detalle);
    }
  }
  return false;
}

}  // namespace

bool tecla_siguiente_pista(std::string* error) { return playerctl("next", error); }
bool tecla_play_pausa(std::string* error) { return playerctl("play-pause", error); }

std::optional<fs::path> buscar_reproductor_externo() {
  fs::path p = util::BASE_DIR() / "vlc" / "vlc";
  std::error_code ec;
  // A file without execute permission is passed over, and the search goes on to PATH.
  if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
  return util::buscar_en_path("vlc");
}

std::vector<std::string> opciones_rc_plataforma() { return {}; }

long lanzar_reproductor(const std::vector<std::string>& argv, std::string* error) {
  // The player lives as long as the program: its stop ends it.
  return util::lanzar_hijo(argv, error);
}

bool proceso_vivo(long id) {
  // waitpid reads 0 and negative values as a process group or any child, so such an id could reap
  // an unrelated process.
  if (id <= 0) return false;
  int st = 0;
  pid_t r = ::waitpid(static_cast<pid_t>(id), &st, WNOHANG);
  if (r == 0) return true;
  if (r < 0 && errno == EINTR) return proceso_vivo(id);
  // Ended (and now reaped), or not a child of ours: either way not running for us.
  util::olvidar_hijo(id);
  return false;
}

void terminar_proceso(long id, double espera_s) {
  // A child found ended is reaped here and must not be signalled: its number may already belong to
  // another process.
  if (!proceso_vivo(id)) return;
  ::kill(static_cast<pid_t>(id), SIGTERM);
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(espera_s * 1000));
  while (std::chrono::steady_clock::now() < limite) {
    if (!proceso_vivo(id)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(static_cast<pid_t>(id), SIGKILL);
  // Polls for about a second (50 waits of 20 ms) so that the killed child is reaped and leaves no
  // zombie.
  for (int i = 0; i < 50 && proceso_vivo(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace kelo::platform
