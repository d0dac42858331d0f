#pragma once
// The process's environment and the C library's error texts, safe to use from any thread.
// Libraries read the C environment with getenv on threads of their own (the audio start-up,
// the window, the HTTP and MQTT clients), and setenv may move the block they read: so the C
// environment is only changed before those threads exist, and what the program sets while
// it runs lives in a view of its own, read through here under one lock. Error texts are made
// per call (strerror writes every text into one buffer).
#include <optional>
#include <string>

namespace kelo::util {

// The value of the environment variable `nombre` as this program sees it (its own changes
// first, then the C environment); nullopt when it is not set.
std::optional<std::string> variable_entorno(const char* nombre);
// Sets the variable, or removes it with nullopt, in the program's own view. The C
// environment, and with it child processes and libraries, keeps what it had.
void fijar_variable_entorno(const char* nombre, const std::optional<std::string>& valor);
// Sets it in the C environment (for the libraries that read it) only when the program does
// not see it set; true when it was set here. Call it before any other thread runs: once
// set, later calls only read.
bool fijar_variable_entorno_si_falta(const char* nombre, const std::string& valor);

// The C library's text for the error number `err` ("No such file or directory").
std::string texto_de_error(int err);

}  // namespace kelo::util
