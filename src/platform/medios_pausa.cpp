/*
 * Reads the player's status before sending play-pause, since that command only toggles. Pausing
 * sends it on "Playing" and resuming on "Paused"; in other states nothing is sent. Failed runs
 * become ErrorMedios through fallar, and outside Linux both functions throw at once.
 */
#include "platform/medios_pausa.h"

#include <string>
#include <vector>

#include "util/proceso.h"
#include "util/texto.h"

namespace kelo::platform {

#if defined(__linux__)

namespace {

constexpr double kTimeoutS = 5.0;

util::ResultadoProceso playerctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"playerctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  util::OpcionesProceso op;
  op.timeout_s = kTimeoutS;
  return util::ejecutar_proceso(argv, op);
}

[[noreturn]] void fallar(const util::ResultadoProceso& r) {
  // The exit code is used only after a failed start and a time-out have been ruled out.
  if (!r.inicio) throw ErrorMedios("playerctl: " + (r.error.empty() ? std::string("no se pudo ejecutar") : r.error));
  if (r.agotado) throw ErrorMedios("playerctl: sin respuesta");
  std::string err = util::trim(r.errores.empty() ? r.salida : r.errores);
  throw ErrorMedios("playerctl: " + (err.empty() ? "código de salida " + std::to_string(r.codigo) : err));
}

// "Playing", "Paused", "Stopped", or "" when no player is there.
std::string estado_reproductor() {
  auto r = playerctl({"status"});
  // These two cases throw, while a non-zero exit code below counts as no player: pausing then
  // returns false and resuming returns true.
  if (!r.inicio || r.agotado) fallar(r);
  if (r.codigo != 0) return "";  // "No players found"
  return util::trim(r.salida);
}

}  // namespace

bool pausar_reproductor_medios() {
  if (estado_reproductor() != "Playing") return false;
  auto r = playerctl({"play-pause"});
  if (!r.exito()) fallar(r);
  return true;
}

bool reanudar_reproductor_medios() {
  if (estado_reproductor() != "Paused") return true;
  auto r = playerctl({"play-pause"});
  if (!r.exito()) fallar(r);
  return true;
}

#else

bool pausar_reproductor_medios() { throw ErrorMedios("teclas multimedia no disponibles en este sistema"); }
bool reanudar_reproductor_medios() { throw ErrorMedios("teclas multimedia no disponibles en este sistema"); }

#endif

}  // namespace kelo::platform
