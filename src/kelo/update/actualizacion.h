#pragma once
// Self-update: at start-up a background thread reads the update description from the
// product web site (KELO_UPDATE_URL); when it offers a newer version the user is asked,
// the new executable is downloaded into the private folder "kelo_updates" of the
// temporary folder, its SHA-256 digest is checked, and a small replacement script takes
// over: it waits for this process to end, copies the new executable over the old one and
// cleans up. The program ends three seconds after announcing the download.
//
// How the user is asked: a yes/no box of the window when there is one; otherwise a
// question on the console when standard input is a terminal, or when the environment
// variable KELO_UPDATE_CONSOLE=1 says that standard input may be read even though it is
// not a terminal (a pipe driven by another program or a test); otherwise nobody can
// answer and the update is declined. When the console may be asked, the check's thread
// holds standard input from its start until the question is answered or turns out not
// to be needed, so that the answer never reaches the Enter-key reader started later;
// lines typed meanwhile wait for whoever reads next.
//
// Replacement on Linux: a POSIX sh script "kelo_update_{pid}.sh", started with
// util::lanzar_desacoplado (its own session, no terminal, standard streams on
// /dev/null), so it outlives this process. On Windows: the PowerShell script
// "kelo_update_{pid}.ps1" started with powershell -NoProfile -ExecutionPolicy Bypass.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::update {

// The update description served by the web site.
struct InfoActualizacion {
  std::string version;
  std::string url;
  std::string notes;
  std::string sha256;
  bool operator==(const InfoActualizacion&) const = default;
};

// Starts the whole flow on a background thread and returns as soon as that thread runs.
void iniciar_check_actualizaciones();

// The whole flow; ends the process when the replacement has been handed over.
void _check_update_flow();

// GET of the description (6 s). Absent, with a console line, on any failure, when
// "version" or "url" is empty or when "url" is not an allowed address.
std::optional<InfoActualizacion> _fetch_update_info();
// The description from a response body (UTF-8, optional byte-order mark). Absent with
// `error` set when it is not a JSON object; missing or null keys count as "", every
// value is trimmed. Does not check the required keys.
std::optional<InfoActualizacion> _parsear_info_update(std::string_view cuerpo, std::string* error = nullptr);

// "1.0.10" -> (1, 0, 10). Parts are cut at ".", "_" and "-"; a part that starts with
// digits gives the number of those digits, any other part is skipped; nothing left
// gives (0). Numbers too large for 64 bits saturate.
std::vector<uint64_t> _parse_version_tuple(std::string_view version);
// True only when `remota` is greater than `local`, the shorter padded with zeros.
bool _is_newer_version(std::string_view remota, std::string_view local);

// The message shown and asked when a newer version exists.
std::string _mensaje_nueva_version(const InfoActualizacion& info);

// Yes, no, or absent when no answer could be obtained (see the top of this file).
std::optional<bool> _ask_user_update(const std::string& mensaje);
// The console question: prints the message and "¿Actualizar ahora? (s/n): ", reads one
// line from `entrada`. Yes for "s", "si", "sí", "y", "yes" (trimmed, any case); absent
// when nothing could be read.
std::optional<bool> _preguntar_en_consola(const std::string& mensaje, std::FILE* entrada);

// The folder "kelo_updates" in the temporary folder, created private (0700) when
// missing. Absent, with `error` set, when it cannot be created or is not a directory
// of this user (someone else's folder in a shared /tmp is never written into).
std::optional<std::filesystem::path> _carpeta_updates(std::string* error = nullptr);

// The file name of a download: the last segment of the address's path without query or
// fragment; when that is empty (or "." / ".."), "kelo-{version}". Only a final path
// component is ever returned.
std::string _nombre_archivo_update(const std::string& url, const std::string& version);

// Where a new executable may come from: an https address, or one with the scheme, host and
// port of KELO_UPDATE_URL (the site that serves the description). The same holds for
// every redirect of the download.
bool _url_descarga_permitida(const std::string& url);
inline constexpr long MAX_REDIRECCIONES_UPDATE = 3;
inline constexpr uint64_t MAX_BYTES_UPDATE = 300ULL * 1024 * 1024;

// Streams the new executable into kelo_updates (1 MiB pieces). The path, or absent: also
// when the address or a redirect is not allowed, after more than three redirects, or when
// the file is larger than `max_bytes` (announced or while it arrives).
std::optional<std::filesystem::path> _download_update(const std::string& url, const std::string& version,
                                                      uint64_t max_bytes = MAX_BYTES_UPDATE);

// SHA-256 of the file, read in 1 MiB blocks, against the expected hexadecimal digest
// (trimmed, any case). An empty expected digest or a read failure fails.
bool _verificar_sha256(const std::filesystem::path& ruta, const std::string& esperado);

// Script texts. Paths are embedded as literal strings of the shell (single quotes).
std::string _comillas_powershell(std::string_view texto);  // see kelo/update/script_windows.h
std::string _comillas_sh(std::string_view texto);
// The PowerShell replacement script (kelo/update/script_windows.h): waits for `pid`, puts
// `src` in the place of `dest` through a complete copy beside it, logs to `log`.
std::string _texto_script_powershell(const std::filesystem::path& src, const std::filesystem::path& dest, long pid,
                                     const std::filesystem::path& log);
// The POSIX sh replacement script: waits for `pid` to end (polling every 300 ms),
// copies `src` over `dest` keeping the mode of `dest`, removes `src` and `script`, logs
// each step to `log`; on an error logs "ERROR: ..." and exits 1 leaving `dest` as it was.
std::string _texto_script_sh(const std::filesystem::path& src, const std::filesystem::path& dest, long pid,
                             const std::filesystem::path& log, const std::filesystem::path& script);

// Writes the replacement script of this platform into kelo_updates. Its path, or absent.
std::optional<std::filesystem::path> _crear_script_reemplazo_update(const std::filesystem::path& descargado,
                                                                    const std::filesystem::path& ejecutable, long pid);
// The command line that starts a replacement script of this platform.
std::vector<std::string> _argv_script_reemplazo(const std::filesystem::path& script);

// Creates and starts the replacement script for the running executable. Empty on
// success, else the error text (logged as "install_start_error").
std::string _lanzar_reemplazo(const std::filesystem::path& descargado);
// Hands over and requests the program's orderly stop (the process then ends with status
// 0); when the hand-over cannot start, shows why and the program runs on.
void _iniciar_instalador_actualizacion(const std::filesystem::path& descargado);

// Appends "<local time> <evento>" to kelo_updates/update_debug.log; never fails.
void _update_log(const std::string& evento);

}  // namespace kelo::update
