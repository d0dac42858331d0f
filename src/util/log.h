#pragma once
// The console is the log: plain lines, no levels, no timestamps.
#include <functional>
#include <string>
#include <string_view>

namespace kelo::util {

// Prints one line (a line feed is added) on standard output and flushes it.
// Safe from any thread; lines never interleave.
void log(std::string_view linea);

// Tests can watch what is printed. The sink receives every line (without the line
// feed) besides the console; pass an empty function to remove it. Returns the observer it
// replaces, so that a test can hand lines on to it and put it back.
std::function<void(const std::string&)> fijar_observador_log(std::function<void(const std::string&)> observador);

// Stops (or resumes) writing to the console; observers still receive every line. Used
// by measurements, where the console itself is not what is measured.
void silenciar_consola(bool silencio);

}  // namespace kelo::util
