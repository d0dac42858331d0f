#pragma once
// Where the program and its files live.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelo::util {

// The folder of the running executable (/proc/self/exe).
const std::filesystem::path& carpeta_ejecutable();

// The folder that holds every state file: KELO_HOME when set; else the executable's folder
// when the program runs from a writable folder that is not an installed layout (the
// portable layout of ./build/kelo); else $XDG_DATA_HOME/kelo (~/.local/share/kelo).
// A folder outside the executable's is created private (0700) on first use; on first use
// what an interrupted run left behind is removed (_borrar_temporales_de_kelo).
const std::filesystem::path& BASE_DIR();
// Removes what an interrupted run of the program left: the temporaries of interrupted
// saves (base, imagenes, faiss_index), kelo_output.wav.tmp, kelo_input.wav.tmp and
// kelo_telegram_<n>.mp3 (in `base` and in the working folder `trabajo`), everything in
// telegram_audio, documentos/.notas_kelo.txt.tmp-<n> and imagenes/*.part. The count.
size_t _borrar_temporales_de_kelo(const std::filesystem::path& base, const std::filesystem::path& trabajo);
// Tests and tools may point it elsewhere before anything reads it.
void fijar_base_dir(const std::filesystem::path& dir);

// The folder BASE_DIR() will be, chosen from the environment as it stands, without making
// it or touching what is in it (for the one-instance lock taken before anything else).
std::filesystem::path base_dir_prevista();
// The choice of BASE_DIR from the executable's folder and the values of KELO_HOME,
// XDG_DATA_HOME and HOME (empty when unset).
std::filesystem::path _elegir_base_dir(const std::filesystem::path& carpeta_exe, const std::string& kelo_home,
                                       const std::string& xdg_data_home, const std::filesystem::path& home);
// True when the executable sits in the "bin" folder of an installation (cmake --install,
// the .deb), recognised by the installed resources in ../share/kelo.
bool _es_instalacion(const std::filesystem::path& carpeta_exe);
// True when a file can be created in the folder (tried, not guessed from its mode).
bool _carpeta_escribible(const std::filesystem::path& carpeta);

// The installed resource folder beside an executable folder: <carpeta_exe>/../share/kelo.
std::filesystem::path carpeta_recursos_instalada(const std::filesystem::path& carpeta_exe);

// Folders searched for the program's resources (the chime, the icon, ffmpeg), in order:
// the state folder (the user's own copies), beside the executable, the installed
// share/kelo, then KELO_RESOURCE_DIR; each folder once.
std::vector<std::filesystem::path> carpetas_recursos();
std::vector<std::filesystem::path> _carpetas_recursos(const std::filesystem::path& base,
                                                      const std::filesystem::path& carpeta_exe,
                                                      const std::string& kelo_resource_dir);

// Full path of a resource file: the first of carpetas_recursos() that holds it; when none
// does, the path under BASE_DIR.
std::filesystem::path _resolver_recurso(const std::string& rel_path);

// The ffmpeg executable or absent: under each resource folder in turn <folder>/ffmpeg,
// <folder>/ffmpeg/ffmpeg, <folder>/ffmpeg/bin/ffmpeg (".exe" names on Windows), then
// "ffmpeg" on PATH.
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
