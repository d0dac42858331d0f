#pragma once
// Child processes started from an argv vector, never through a shell.
#include <optional>
#include <string>
#include <vector>

namespace kelo::util {

struct OpcionesProceso {
  bool capturar = true;                    // capture stdout/stderr (else discarded)
  std::optional<double> timeout_s;         // killed (SIGKILL) after this many seconds
  std::optional<std::string> entrada;      // written to stdin, then closed
  bool ventana_oculta = true;              // no console window for the child (nothing to do on Linux)
  std::vector<std::string> entorno_extra;  // "NAME=value" added to the environment
};

struct ResultadoProceso {
  int codigo = -1;       // exit status; -1 when it could not start or was killed
  bool inicio = false;   // the program was started
  bool agotado = false;  // killed at the time-out
  std::string salida;    // stdout
  std::string errores;   // stderr
  std::string error;     // why it could not start
  bool exito() const { return inicio && !agotado && codigo == 0; }
};

ResultadoProceso ejecutar_proceso(const std::vector<std::string>& argv, const OpcionesProceso& op = {});

// Starts a program that outlives this process: its own session, no terminal, standard
// streams on /dev/null. Returns the pid, or -1 with `error` set.
int lanzar_desacoplado(const std::vector<std::string>& argv, std::string* error = nullptr);

}  // namespace kelo::util
