#pragma once
// The user's consent: a yes/no box of the window when there is one; otherwise a question
// on the console when standard input is a terminal, or when the environment variable
// KELO_UPDATE_CONSOLE=1 says that standard input may be read even though it is not a
// terminal (a pipe driven by another program or a test); otherwise nobody can answer and
// the update is declined.
//
// When the console may be asked, the check's thread holds standard input from its start
// until the question is answered or turns out not to be needed, so that the answer never
// reaches the Enter-key reader started later; lines typed meanwhile wait for whoever
// reads next.
#include <cstdio>
#include <optional>
#include <string>

namespace kelo::update {

// Yes, no, or absent when no answer could be obtained.
std::optional<bool> _ask_user_update(const std::string& mensaje);
// The console question: prints the message and "¿Actualizar ahora? (s/n): ", reads one
// line from `entrada`. Yes for "s", "si", "sí", "y", "yes" (trimmed, any case); absent
// when nothing could be read.
std::optional<bool> _preguntar_en_consola(const std::string& mensaje, std::FILE* entrada);

// Whether the question would go to the console (no window, and the console may be read).
bool _pregunta_por_consola();
// Holds standard input for the calling thread until _liberar_consola (same thread).
void _reservar_consola();
// Lets standard input go when this thread holds it; otherwise does nothing.
void _liberar_consola();

}  // namespace kelo::update
