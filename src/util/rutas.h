#pragma once
// Where the program and its files live.
#include <filesystem>
#include <optional>
#include <string>

namespace kelo::util {

// Directory of the running executable (/proc/self/exe); every state file lives here.
const std::filesystem::path& BASE_DIR();
// Tests and tools may point it elsewhere before anything reads it.
void fijar_base_dir(const std::filesystem::path& dir);

// Full path of a resource file of the program (the chime, icons): the resource folder
// of a packaged build when KELO_RESOURCE_DIR names one, else under BASE_DIR.
std::filesystem::path _resolver_recurso(const std::string& rel_path);

// The ffmpeg executable or absent: BASE_DIR/ffmpeg, BASE_DIR/ffmpeg/ffmpeg,
// BASE_DIR/ffmpeg/bin/ffmpeg (".exe" names on Windows), the same under the resource
// folder, then "ffmpeg" on PATH.
std::optional<std::filesystem::path> _buscar_ffmpeg();

// An executable named `nombre` on PATH (as shutil.which), or absent.
std::optional<std::filesystem::path> buscar_en_path(const std::string& nombre);

// The user's home folder and its Downloads folder.
std::filesystem::path carpeta_personal();
std::filesystem::path ruta_descargas();

// The system's temporary folder (TMPDIR, else /tmp).
std::filesystem::path carpeta_temporal();

// The value of an environment variable, or `defecto` when unset or empty.
std::string entorno(const char* nombre, const std::string& defecto = "");

}  // namespace kelo::util
