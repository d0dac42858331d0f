#pragma once
// The desktop window subsystem: the window thread, the global hotkeys and the hooks the
// core uses to show text and status.
#include <optional>
#include <string>

namespace kelo::window {

class KeloMiniWindow;

// Starts the GUI thread and builds the window on it. Without a usable desktop prints an
// information line and returns false (the program runs without a window).
bool iniciar_ventana_texto(const std::string& puerto_inicial = "", bool abrir_config = false);
// The window built by iniciar_ventana_texto, or null.
KeloMiniWindow* ventana_actual();

// Global F8 (documents) and F9 (general): the X11 key grabs, or an information line
// saying that they are disabled.
void iniciar_hotkeys_globales();
// True when the X11 grabs are active (started now or before).
bool iniciar_hotkeys_x11();
// Releases the keys (tests, and before the display goes away).
void detener_hotkeys_globales();

// A yes/no box owned by the window, asked on the GUI thread; the caller waits. Absent
// without a window.
std::optional<bool> preguntar_si_no(const std::string& titulo, const std::string& texto);

// Installs the window and the hotkeys into the core (the window capability).
void instalar();

}  // namespace kelo::window
