#pragma once
// Windows only: starting a child process without a console window. The child gets the
// command line built by linea_ordenes_windows (so it reads back exactly argv), the
// creation flag CREATE_NO_WINDOW and a hidden STARTUPINFO, and inherits only the three
// standard handles it is given (never a handle another thread made inheritable meanwhile).
#include <windows.h>

#include <string>
#include <vector>

namespace kelo::util {

struct HijoWindows {
  HANDLE proceso = nullptr;
  HANDLE hilo = nullptr;
  DWORD id = 0;
};

struct OpcionesHijoWindows {
  HANDLE entrada = nullptr;  // standard handles (inheritable); null: NUL
  HANDLE salida = nullptr;
  HANDLE errores = nullptr;
  bool ventana_oculta = true;
  bool suspendido = false;                // started suspended (the caller resumes `hilo`)
  bool fuera_del_trabajo = false;         // out of this process's job, so that it outlives it
  const std::wstring* entorno = nullptr;  // a whole environment block, or null to inherit ours
};

// Starts argv[0] (searched like CreateProcess does: the program's folder, the system
// folders, then PATH, ".exe" added). False with `error` set when it could not start.
bool crear_hijo_windows(const std::vector<std::string>& argv, const OpcionesHijoWindows& op, HijoWindows& hijo,
                        std::string* error);

}  // namespace kelo::util
