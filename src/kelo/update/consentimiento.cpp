#include "kelo/update/consentimiento.h"

#include <unistd.h>

#include <exception>

#include "kelo/core/capacidades/ventana.h"
#include "util/consola.h"
#include "util/log.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::update {

namespace {

bool hay_ventana() { return core::ventana()->hay_ventana(); }

bool consola_disponible() { return ::isatty(STDIN_FILENO) || util::entorno("KELO_UPDATE_CONSOLE") == "1"; }

// The console is reserved for the update question from the start of the check: the
// flow's thread holds the lock of stdin until the question has been answered or is not
// needed, so the Enter-key reader (started later by the start-up) waits meanwhile and
// the answer cannot go to it. Lines typed meanwhile stay buffered for whoever reads next.
thread_local bool t_consola_reservada = false;

}  // namespace

bool _pregunta_por_consola() { return !hay_ventana() && consola_disponible(); }

void _reservar_consola() {
  ::flockfile(stdin);
  t_consola_reservada = true;
}

void _liberar_consola() {
  if (!t_consola_reservada) return;
  t_consola_reservada = false;
  ::funlockfile(stdin);
}

std::optional<bool> _preguntar_en_consola(const std::string& mensaje, std::FILE* entrada) {
  // The stream stays locked for the whole line, so that another reader of the console
  // (the Enter-key thread) cannot take part of the answer.
  ::flockfile(entrada);
  util::log(mensaje);
  util::log("¿Actualizar ahora? (s/n): ");
  std::string linea;
  // The wait for the answer ends with the program's stop too.
  util::LecturaConsola r_linea = util::leer_linea_vigilada(entrada, linea);
  bool fallo = r_linea != util::LecturaConsola::linea || ::ferror_unlocked(entrada);
  ::clearerr_unlocked(entrada);
  ::funlockfile(entrada);
  if (fallo) return std::nullopt;
  std::string r = util::minusculas(util::trim(linea));
  return r == "s" || r == "si" || r == "sí" || r == "y" || r == "yes";
}

std::optional<bool> _ask_user_update(const std::string& mensaje) {
  if (hay_ventana()) {
    util::log(mensaje);
    try {
      return core::ventana()->preguntar_si_no("Actualizacion disponible", mensaje);
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ No se pudo mostrar la pregunta de actualizacion: ") + e.what());
      return std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  }
  if (consola_disponible()) {
    return _preguntar_en_consola(mensaje, stdin);
  }
  util::log(mensaje);
  return std::nullopt;
}

}  // namespace kelo::update
