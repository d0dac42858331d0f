/*
 * Writes files through a descriptor that the object owns. crear or anadir opens it, escribir fills
 * it, and the end is either cerrar, which keeps the file, or descartar, which also removes one
 * that crear made. The flag creado_ carries that difference and lasts from crear to cerrar; the
 * destructor runs descartar, so leaving early removes a half-made file but not an appended one.
 * Errors come back as text, empty for success.
 */
#include "util/archivo_privado.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/json_archivo.h"
#include "util/sistema.h"

namespace kelo::util {

namespace {
std::string error_de(const std::filesystem::path& ruta, int err) {
  return "no se pudo escribir " + ruta.string() + ": " + texto_de_error(err);
}
}  // namespace

ArchivoPrivado::~ArchivoPrivado() { descartar(); }

std::string ArchivoPrivado::crear(const std::filesystem::path& ruta) {
  // Comes before ruta_ changes, since descartar removes the file named there.
  if (fd_ >= 0) descartar();
  ruta_ = ruta;
  // The name may be taken again between unlink and open; O_EXCL then fails with EEXIST and the
  // round is repeated.
  for (int intento = 0; intento < 3; ++intento) {
    // unlink removes a link itself, never what it points to.
    if (::unlink(ruta.c_str()) != 0 && errno != ENOENT) return error_de(ruta, errno);
    fd_ = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, MODO_PRIVADO);
    if (fd_ >= 0) break;
    if (errno != EEXIST) return error_de(ruta, errno);
  }
  if (fd_ < 0) return error_de(ruta, EEXIST);
  ::fchmod(fd_, MODO_PRIVADO);  // whatever the umask said
  creado_ = true;
  return {};
}

std::string ArchivoPrivado::anadir(const std::filesystem::path& ruta) {
  if (fd_ >= 0) cerrar();
  ruta_ = ruta;
  creado_ = false;
  fd_ = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, MODO_PRIVADO);
  if (fd_ < 0) {
    if (errno == ELOOP) return "no se pudo escribir " + ruta.string() + ": es un enlace simbólico y no se sigue";
    return error_de(ruta, errno);
  }
  struct stat st {};
  // fstat looks at the file actually opened, so a later change of the name does not matter; pipes
  // and devices are turned away.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return "no se pudo escribir " + ruta.string() + ": no es un archivo normal";
  }
  if ((st.st_mode & 07777) != MODO_PRIVADO) ::fchmod(fd_, MODO_PRIVADO);
  return {};
}

std::string ArchivoPrivado::escribir(std::string_view datos) {
  if (fd_ < 0) return "no se pudo escribir " + ruta_.string() + ": no está abierto";
  // write may take fewer bytes than asked, and the rest is tried again. After an error, earlier
  // bytes stay in the file.
  while (!datos.empty()) {
    ssize_t n = ::write(fd_, datos.data(), datos.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_de(ruta_, errno);
    }
    datos.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string ArchivoPrivado::cerrar() {
  creado_ = false;  // kept
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared first, so a failed close is not repeated by the destructor.
  fd_ = -1;
  if (::close(fd) != 0) return error_de(ruta_, errno);
  return {};
}

void ArchivoPrivado::descartar() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (creado_) ::unlink(ruta_.c_str());
  creado_ = false;
}

long long ArchivoPrivado::tamano() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

std::string escribir_archivo_privado(const std::filesystem::path& ruta, std::string_view contenido) {
  return escribir_atomico(ruta, contenido, MODO_PRIVADO, AplicarModo::siempre);
}

}  // namespace kelo::util
