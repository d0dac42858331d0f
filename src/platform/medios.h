#pragma once
// Media keys and the external music player: the parts that differ between systems.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelo::platform {

// Presses the media key "next track" for whichever player the desktop gives media keys
// to (Windows: the VK_MEDIA_NEXT_TRACK key events; Linux: `playerctl next`). True when
// the key was delivered; on failure `error` (optional) tells why.
bool tecla_siguiente_pista(std::string* error = nullptr);
// The same for the media key "play/pause" (Windows: VK_MEDIA_PLAY_PAUSE; Linux:
// `playerctl play-pause`).
bool tecla_play_pausa(std::string* error = nullptr);

// The external player's executable, or absent when there is none. Windows:
// BASE_DIR/vlc/VLCPortable.exe. Linux: BASE_DIR/vlc/vlc when present, else `vlc` on PATH.
std::optional<std::filesystem::path> buscar_reproductor_externo();

// Options of the player's remote-control interface that exist only on this system
// (Windows: "--rc-quiet", which keeps the player's console box closed).
std::vector<std::string> opciones_rc_plataforma();

// Starts the player detached from our console (standard streams discarded). Returns a
// process id, or -1 with `error` set.
long lanzar_reproductor(const std::vector<std::string>& argv, std::string* error = nullptr);
// True while the process started by lanzar_reproductor has not ended (an ended process
// is reaped here).
bool proceso_vivo(long id);
// Asks the process to end; after `espera_s` seconds still alive, kills it.
void terminar_proceso(long id, double espera_s = 1.0);

}  // namespace kelo::platform
