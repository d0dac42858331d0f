#pragma once
// The replacement of the running executable: a small script, written into kelo_updates,
// waits for this process to end and puts the downloaded executable in its place.
//
// On Linux: a POSIX sh script "kelo_update_{pid}.sh", started with
// util::lanzar_desacoplado (its own session, no terminal, standard streams on
// /dev/null), so it outlives this process. On Windows: the PowerShell script
// "kelo_update_{pid}.ps1" started with powershell -NoProfile -ExecutionPolicy Bypass.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::update {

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

}  // namespace kelo::update
