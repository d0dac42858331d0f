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

// Runs a program to its end (or its time-out) in a process group of its own. The
// program's stop kills the group at once; a program started after the stop gets a second.
ResultadoProceso ejecutar_proceso(const std::vector<std::string>& argv, const OpcionesProceso& op = {});

// Starts a program that outlives this process: its own session, no terminal, standard
// streams on /dev/null. Returns the pid, or -1 with `error` set.
int lanzar_desacoplado(const std::vector<std::string>& argv, std::string* error = nullptr);
// lanzar_desacoplado for a program that lives only as long as this one (a player): the
// program's stop asks it to end (SIGTERM). Returns the pid, or -1 with `error` set.
long lanzar_hijo(const std::vector<std::string>& argv, std::string* error = nullptr);
// The player is gone: the stop no longer has to end it.
void olvidar_hijo(long pid);

// Every child gets the program's environment without its secrets: OPENAI_API_KEY,
// TELEGRAM_TOKEN, MQTT_PASS, the KELO_* variables whose name says key, token, password,
// secret, credential or auth, and any variable whose value is a secret the program
// registered (registrar_secreto). The other KELO_* settings (endpoints, folders) stay.
bool _variable_secreta(const std::string& nombre, const std::string& valor);
// The environment a child gets, with `extra` ("NAME=value") replacing or adding.
std::vector<std::string> _entorno_para_hijo(const std::vector<std::string>& extra = {});

}  // namespace kelo::util
