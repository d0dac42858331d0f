/*
 * Gives one process ownership of a data folder through a non-blocking flock on a file inside it.
 * The winner writes its pid there and keeps the descriptor in a global; a loser reads that pid and
 * returns it for the refusal line. Other failures are logged and let the start go on, so an absent
 * result does not prove the lock is held.
 */
#include "app/instancia.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "util/json_archivo.h"
#include "util/log.h"
#include "util/rutas.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::app {

namespace fs = std::filesystem;

namespace {

// The lock stays open for the life of the process.
int g_fd_bloqueo = -1;

// Reads at offset 0 with pread, so repeated calls see the file afresh. "4321\n" gives 4321; an
// empty file, a non-digit or more than 10 characters gives absent.
std::optional<long> leer_pid(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  std::string t = util::trim(std::string(buf, static_cast<size_t>(n)));
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 10) return std::nullopt;
  return std::stol(t);
}

}  // namespace

fs::path carpeta_de_datos_prevista() { return util::base_dir_prevista(); }

std::string linea_ya_en_marcha(const fs::path& carpeta, std::optional<long> pid) {
  return "❌ KELO ya está en marcha con la carpeta de datos " + carpeta.string() +
         (pid ? " (proceso " + std::to_string(*pid) + ")" : std::string()) +
         ": no se abre otro. Usa el que está abierto o ciérralo antes de volver a arrancar.";
}

std::optional<Ocupada> tomar_carpeta_de_datos(const fs::path& carpeta) {
  // As the data folder is made on first use: personal data, the owner's alone.
  std::error_code ec;
  util::crear_carpeta_privada(carpeta, ec);
  const fs::path ruta = carpeta / ARCHIVO_BLOQUEO;
  // There is no O_TRUNC because the lock is not held yet: truncating here would erase a running
  // owner's pid.
  int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    util::log("⚠️ No se pudo crear " + ruta.string() + " (" + util::texto_de_error(errno) +
              "): no se comprueba si otro KELO usa esta carpeta de datos.");
    return std::nullopt;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      util::log("⚠️ No se pudo bloquear " + ruta.string() + " (" + util::texto_de_error(errno) +
                "): no se comprueba si otro KELO usa esta carpeta de datos.");
      ::close(fd);
      return std::nullopt;
    }
    // The owner writes its pid right after taking the lock: give it a moment.
    Ocupada o;
    // Up to 20 reads, 25 ms apart; after about half a second the pid stays absent.
    for (int i = 0; i < 20 && !(o.pid = leer_pid(fd)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::close(fd);
    return o;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first matters: "678\n" written over "12345\n" would leave "678\n5\n", which
  // leer_pid rejects.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    util::log("⚠️ No se pudo escribir el proceso en " + ruta.string() + ": " + util::texto_de_error(errno));
  // Closing this descriptor would release the lock.
  g_fd_bloqueo = fd;
  return std::nullopt;
}

}  // namespace kelo::app
