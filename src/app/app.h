#pragma once
namespace kelo::app {
// Wires every subsystem into the core and runs the assistant; returns the exit code.
int ejecutar();
}  // namespace kelo::app
