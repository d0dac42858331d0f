/*
 * Reads and sets the level on Linux by running command-line tools: pactl first, amixer only if
 * that run failed. correr puts a time limit on each run, and when both tools fail motivo turns the
 * two results into the text of one SinControlVolumen. Outside Linux both functions here throw at
 * once.
 */
#include "platform/volumen.h"

#include <cmath>
#include <string>
#include <vector>

#include "util/proceso.h"
#include "util/regex.h"
#include "util/texto.h"

namespace kelo::platform {

#if defined(__linux__)

namespace {

constexpr double kTimeoutS = 5.0;
// PulseAudio's PA_VOLUME_NORM: the raw volume of 100 %.
constexpr double kVolumenNormal = 65536.0;

util::ResultadoProceso correr(const std::vector<std::string>& argv) {
  util::OpcionesProceso op;
  op.timeout_s = kTimeoutS;
  return util::ejecutar_proceso(argv, op);
}

// Why a tool gave no answer, in one line.
std::string motivo(const std::string& programa, const util::ResultadoProceso& r) {
  // The order matters: a tool that never started or ran out of time has no meaningful exit code,
  // so those cases are told apart before the output is looked at.
  if (!r.inicio) return programa + ": " + (r.error.empty() ? std::string("no se pudo ejecutar") : r.error);
  if (r.agotado) return programa + ": sin respuesta";
  std::string err = util::trim(r.errores.empty() ? r.salida : r.errores);
  if (err.empty()) err = "código de salida " + std::to_string(r.codigo);
  return programa + ": " + err;
}

}  // namespace

double leer_volumen_maestro() {
  auto p = correr({"pactl", "get-sink-volume", "@DEFAULT_SINK@"});
  if (p.exito()) {
    // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: ..."
    auto m = util::re::search(R"((\d+)\s*/\s*\d+%)", p.salida);
    // A run that succeeded but cannot be parsed ends here; amixer is not tried.
    if (!m) throw std::runtime_error("respuesta inesperada de pactl: " + util::trim(p.salida));
    // The first channel listed stands for all: a raw 32768 gives 32768 / 65536 = 0.5.
    return std::stod(m->group(1)) / kVolumenNormal;
  }
  auto a = correr({"amixer", "get", "Master"});
  if (a.exito()) {
    // "  Front Left: Playback 32768 [50%] [on]"
    auto m = util::re::search(R"(\[(\d+(?:\.\d+)?)%\])", a.salida);
    if (!m) throw std::runtime_error("respuesta inesperada de amixer: " + util::trim(a.salida));
    return std::stod(m->group(1)) / 100.0;
  }
  throw SinControlVolumen(motivo("pactl", p) + "; " + motivo("amixer", a));
}

void fijar_volumen_maestro(double nivel) {
  // A level of 0.5 becomes 32768 here and 50 % for amixer below.
  long crudo = std::lround(nivel * kVolumenNormal);
  auto p = correr({"pactl", "set-sink-volume", "@DEFAULT_SINK@", std::to_string(crudo)});
  if (p.exito()) return;
  long porcentaje = std::lround(nivel * 100.0);
  auto a = correr({"amixer", "-q", "sset", "Master", std::to_string(porcentaje) + "%"});
  if (a.exito()) return;
  throw SinControlVolumen(motivo("pactl", p) + "; " + motivo("amixer", a));
}

#else

double leer_volumen_maestro() { throw SinControlVolumen("control de volumen no disponible en este sistema"); }
void fijar_volumen_maestro(double) { throw SinControlVolumen("control de volumen no disponible en este sistema"); }

#endif

}  // namespace kelo::platform
