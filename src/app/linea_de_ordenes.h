#pragma once
// The command line of the kelo executable: --version and --help answer and end; with no
// argument the assistant starts; anything else is refused with the usage line.
#include <optional>
#include <ostream>
#include <string>

namespace kelo::app {

// The usage line, as printed on a refused argument.
inline constexpr const char* USO = "Uso: kelo [--version | --help]";

// Answers the arguments on `salida` (or the refusal on `errores`) and returns the exit
// status, or absent when the assistant is to start (no argument).
std::optional<int> atender_argumentos(int argc, const char* const* argv, std::ostream& salida, std::ostream& errores);

// The text of --help: the state folder in use, its files, the settings of config.json
// and the environment variables.
std::string texto_ayuda();

// An installed program (its state folder is not the executable's) works in its state
// folder, so that its working files (the last recording and answer audio) land there
// rather than wherever it was started from.
void entrar_en_carpeta_de_datos();

}  // namespace kelo::app
