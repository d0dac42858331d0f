/*
 * Prepares the private folder shared by the steps of an update and appends timestamped events to a
 * log inside it. Logging goes through the same folder check as the other users, so nothing is
 * written when the folder is refused. A mutex keeps the appends of this process's threads apart,
 * and logging failures are dropped so that they cannot stop the update.
 */
#include "kelo/update/carpeta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "util/rutas.h"
#include "util/sistema.h"

namespace kelo::update {
namespace fs = std::filesystem;

namespace {

std::mutex& mutex_log_update() {
  static std::mutex m;
  return m;
}

std::string hora_local_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::optional<fs::path> _carpeta_updates(std::string* error) {
  fs::path carpeta = util::carpeta_temporal() / CARPETA_UPDATES;
  // An existing entry passes here and is judged below. Because lstat does not follow links, a
  // symbolic link under this name fails S_ISDIR even when it points to a directory.
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "no se pudo crear " + carpeta.string() + ": " + util::texto_de_error(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(carpeta.c_str(), &st) != 0) {
    if (error) *error = "no se pudo leer " + carpeta.string() + ": " + util::texto_de_error(errno);
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    if (error) *error = carpeta.string() + " no es una carpeta propia";
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0) ::chmod(carpeta.c_str(), 0700);
  return carpeta;
}

void _update_log(const std::string& evento) {
  try {
    auto carpeta = _carpeta_updates();
    if (!carpeta) return;
    std::lock_guard<std::mutex> lk(mutex_log_update());
    int fd =
        ::open((*carpeta / "update_debug.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string linea = hora_local_iso() + " " + evento + "\n";
    ssize_t n = ::write(fd, linea.data(), linea.size());
    (void)n;
    ::close(fd);
  } catch (...) {
  }
}

}  // namespace kelo::update
