#pragma once
// Reading console lines without blocking the program's stop: every wait for input is a
// poll() on the stream's descriptor together with the stop request (util/parada.h), and
// the caller decides when to hold the stream's lock. Console input is unbuffered in the
// program (set at start-up), so what poll() sees is what the stream holds; a stream
// without a descriptor (a string stream) is read as it is.
#include <cstdio>
#include <string>

namespace kelo::util {

enum class LecturaConsola { linea, fin_entrada, parada };

// Waits until `entrada` can be read without blocking (true) or the stop is raised
// (false). The stream's lock need not be held.
bool esperar_entrada(std::FILE* entrada);

// Reads one line (without the line feed) with the stream's lock held by the caller
// (flockfile). `linea` for a line or for text ended by the end of input; `fin_entrada`
// when the input ended before any character; `parada` when the stop came first (what was
// read is dropped).
LecturaConsola leer_linea_vigilada(std::FILE* entrada, std::string& linea);

}  // namespace kelo::util
