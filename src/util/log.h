#pragma once
// The console is the log: plain lines, no levels, no timestamps. The same lines also go to
// a file the user can open (see iniciar_registro), unless the system's journal keeps them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kelo::util {

// Prints one line (a line feed is added) on standard output and flushes it, and writes it
// to the log file when there is one. Safe from any thread; lines never interleave.
void log(std::string_view linea);

// Tests can watch what is printed. The sink receives every line (without the line
// feed) besides the console; pass an empty function to remove it. Returns the observer it
// replaces, so that a test can hand lines on to it and put it back.
std::function<void(const std::string&)> fijar_observador_log(std::function<void(const std::string&)> observador);

// Stops (or resumes) writing to the console; observers still receive every line. Used
// by measurements, where the console itself is not what is measured.
void silenciar_consola(bool silencio);

// The log file beside the state files.
inline constexpr const char* ARCHIVO_REGISTRO = "kelo.log";
// Past this size the log file is rotated: kelo.log -> kelo.log.1 -> kelo.log.2 (the oldest
// goes), so at most three files are kept.
inline constexpr std::uintmax_t TAMANO_MAXIMO_REGISTRO = std::uintmax_t{5} * 1024 * 1024;

// True when the system's journal already keeps what this process prints and nobody looks
// for a file: run by systemd (INVOCATION_ID set), or with standard output or error on the
// stream named by JOURNAL_STREAM ("device:inode"), and without a desktop (DISPLAY and
// WAYLAND_DISPLAY unset, as the user service has them).
bool _salida_al_diario();

// From now on every line is also appended, with its local date and time in front, to
// `carpeta`/kelo.log (private to the user, 0600, also when it was there with another mode),
// rotated at TAMANO_MAXIMO_REGISTRO with `maximo` for tests. Nothing is done when the
// journal keeps the lines. Returns the file's path, or empty (journal, or the file could not
// be opened: a console line says why).
std::filesystem::path iniciar_registro(const std::filesystem::path& carpeta,
                                       std::uintmax_t maximo = TAMANO_MAXIMO_REGISTRO);
// The log file in use, or empty.
std::filesystem::path ruta_registro();
// Stops writing the log file (tests).
void cerrar_registro();

}  // namespace kelo::util
