#pragma once
// The process's environment and the C library's error texts, safe to use from any thread.
// getenv and setenv share one environment that setenv may move while getenv reads it, and
// strerror writes every text into one buffer: every read and change of the environment in
// this program goes through here, under one lock, and error texts are made per call.
#include <optional>
#include <string>

namespace kelo::util {

// The value of the environment variable `nombre`; nullopt when it is not set.
std::optional<std::string> variable_entorno(const char* nombre);
// Sets the variable, or removes it with nullopt.
void fijar_variable_entorno(const char* nombre, const std::optional<std::string>& valor);
// Sets it only when it is not set yet; true when it was set here.
bool fijar_variable_entorno_si_falta(const char* nombre, const std::string& valor);

// The C library's text for the error number `err` ("No such file or directory").
std::string texto_de_error(int err);

}  // namespace kelo::util
