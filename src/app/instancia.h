#pragma once
// One Kelo per data folder. Two programs on the same files would both answer every
// question, write over each other's saves and, when one of them ends, mark the other
// offline on MQTT; a second start is refused before it writes or publishes anything.
#include <filesystem>
#include <optional>
#include <string>

namespace kelo::app {

// The exit status of a start refused because another Kelo runs on the same data folder.
inline constexpr int ESTADO_YA_EN_MARCHA = 3;

// The lock file in the data folder.
inline constexpr const char* ARCHIVO_BLOQUEO = "kelo.lock";

// The data folder that a start uses (as util::BASE_DIR chooses it), without creating it.
std::filesystem::path carpeta_de_datos_prevista();

// The line a refused start prints.
std::string linea_ya_en_marcha(const std::filesystem::path& carpeta, std::optional<long> pid);

// Takes the data folder for this process: an exclusive lock (flock) on `carpeta`/kelo.lock,
// which holds the owner's pid; the system releases it when the process ends, however it
// ends, and programs started from here do not inherit it. The folder is created (private)
// when it is not there yet. Absent once taken, and also when the lock cannot be had for
// any other reason than a running owner (a folder that cannot be written: the start goes
// on and says so); the owner's pid (when it can be read) when another process holds it.
struct Ocupada {
  std::optional<long> pid;
};
std::optional<Ocupada> tomar_carpeta_de_datos(const std::filesystem::path& carpeta);

}  // namespace kelo::app
