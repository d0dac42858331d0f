#pragma once
// The music player: VLC started as a child process and driven through its
// remote-control (RC) text interface on a local TCP port; the desktop's default
// application when that player is missing or cannot be driven.
//
// Two RC modules answer to "rc": the Windows build loads the classic module (where
// "pause" toggles, "play" does not resume a paused stream, "next" is ignored while
// paused and "shutdown" is unknown), other systems load the Lua command line (where
// "play" resumes, "next" works while paused and "shutdown" stops the player). Before
// pause, play and next the player's state is read with "status", so that each command
// does what the user asked on either module.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "musica_kelo/biblioteca.h"

namespace kelo::musica_kelo {

inline constexpr const char* VLC_HOST = "127.0.0.1";
inline constexpr int VLC_PORT = 4212;

// The player's executable, or absent (Windows: BASE_DIR/vlc/VLCPortable.exe; Linux:
// BASE_DIR/vlc/vlc when present, else `vlc` on PATH).
std::optional<std::filesystem::path> RUTA_REPRODUCTOR_EXTERNO();

// True when a player was started and has not ended.
bool vlc_activo();
// Makes sure a connection to the RC port exists; true on success.
bool _vlc_conectar();
// Closes and forgets the connection, ignoring errors.
void _vlc_cerrar_socket();
// Sends one command line; true when it was written (one reconnection on a failed write).
bool _vlc_enviar(const std::string& cmd);
// Starts the player on these files (replacing a running one); true when its RC
// interface accepted a connection.
bool _vlc_iniciar(const std::vector<std::string>& rutas);

// The command line _vlc_iniciar uses: the RC options, then the files in order.
std::vector<std::string> _argumentos_vlc(const std::filesystem::path& ejecutable,
                                         const std::vector<std::string>& rutas);

enum class EstadoVlc { desconocido, reproduciendo, en_pausa, detenido };
// RC module of the connected player, as told by its answer to "status".
enum class ModuloRc { desconocido, clasico, lua };
struct InfoEstadoVlc {
  EstadoVlc estado = EstadoVlc::desconocido;
  ModuloRc modulo = ModuloRc::desconocido;
};
// Reads an answer to "status" from either RC module.
InfoEstadoVlc _interpretar_estado(const std::string& respuesta);
// Asks the running player for its state (desconocido when it does not answer).
InfoEstadoVlc _vlc_estado();

// Pause / resume / next track in the running player; true when the player was told
// (or already was in the asked state). False when no player of ours runs.
bool pausar_musica_vlc();
bool continuar_musica_vlc();
bool siguiente_musica_vlc();

// Next track by our player, or else by the desktop's media key; true when sent.
bool siguiente_musica();

// Plays one song; true on success.
bool reproducir_cancion(const std::optional<Cancion>& cancion);
// Plays every song of `canciones` inside the folder (at any depth), sorted by name.
bool reproducir_carpeta(const std::optional<CarpetaMusica>& carpeta, const std::vector<Cancion>& canciones);

}  // namespace kelo::musica_kelo
