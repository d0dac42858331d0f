#include "serial_utils/termios_puerto.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "util/sistema.h"

namespace kelo::serial_utils {
namespace {

double ahora_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string texto_errno(int err) { return "[Errno " + std::to_string(err) + "] " + util::texto_de_error(err); }

speed_t velocidad(int baudrate) {
  switch (baudrate) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      throw ErrorSerie("Velocidad no admitida: " + std::to_string(baudrate));
  }
}

int milisegundos(double s) {
  if (s <= 0) return 0;
  return static_cast<int>(std::ceil(s * 1000.0));
}

}  // namespace

class PuertoTermios::Uso {
 public:
  explicit Uso(PuertoTermios& p) : p_(p) {
    std::lock_guard<std::mutex> lk(p_.m_);
    if (p_.cerrado_) throw ErrorSerie("El puerto " + p_.dispositivo_ + " está cerrado");
    ++p_.en_uso_;
  }
  ~Uso() {
    std::lock_guard<std::mutex> lk(p_.m_);
    --p_.en_uso_;
    p_.soltar_descriptor_si_libre();
  }
  Uso(const Uso&) = delete;
  Uso& operator=(const Uso&) = delete;

 private:
  PuertoTermios& p_;
};

PuertoTermios::PuertoTermios(const std::string& dispositivo, int baudrate) : dispositivo_(dispositivo) {
  speed_t vel = velocidad(baudrate);
  fd_ = ::open(dispositivo.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    int err = errno;
    throw ErrorSerie(texto_errno(err) + ": '" + dispositivo + "'");
  }
  auto abandonar = [&](const std::string& que) {
    int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw ErrorSerie(que + " " + dispositivo + ": " + texto_errno(err));
  };
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) abandonar("No es un puerto serie:");
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, vel) != 0 || ::cfsetospeed(&t, vel) != 0) abandonar("No se pudo fijar la velocidad de");
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) abandonar("No se pudo configurar");
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode)) dispositivo_num_ = st.st_rdev;
  despertar_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (despertar_ < 0) abandonar("No se pudo preparar");
}

PuertoTermios::~PuertoTermios() {
  std::lock_guard<std::mutex> lk(m_);
  cerrado_ = true;
  en_uso_ = 0;
  soltar_descriptor_si_libre();
}

void PuertoTermios::soltar_descriptor_si_libre() {
  if (!cerrado_ || en_uso_ > 0) return;
  if (fd_ >= 0) ::close(fd_);
  if (despertar_ >= 0) ::close(despertar_);
  fd_ = -1;
  despertar_ = -1;
}

void PuertoTermios::fallo(const std::string& que, int err) const {
  throw ErrorSerie(que + " " + dispositivo_ + ": " + texto_errno(err));
}

void PuertoTermios::cerrar() {
  std::lock_guard<std::mutex> lk(m_);
  if (cerrado_) return;
  cerrado_ = true;
  if (despertar_ >= 0) {
    uint64_t uno = 1;
    [[maybe_unused]] ssize_t n = ::write(despertar_, &uno, sizeof uno);
  }
  soltar_descriptor_si_libre();
}

bool PuertoTermios::nodo_desaparecido() const {
  struct stat st {};
  if (::stat(dispositivo_.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  // The path names another device now (the board was plugged in again behind it).
  return S_ISCHR(st.st_mode) && dispositivo_num_ != 0 && st.st_rdev != dispositivo_num_;
}

void PuertoTermios::perdido() const {
  throw ErrorSerie("Se perdió la conexión con " + dispositivo_ + " (dispositivo desconectado)");
}

std::string PuertoTermios::leer_linea_cruda(double timeout_s) {
  Uso uso(*this);
  const double limite = ahora_s() + std::max(0.0, timeout_s);
  char buf[256];
  bool vacia = false;  // the last read found nothing
  while (true) {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (cerrado_) throw ErrorSerie("El puerto " + dispositivo_ + " está cerrado");
      auto pos = pendiente_.find('\n');
      if (pos != std::string::npos) {
        std::string linea = pendiente_.substr(0, pos + 1);
        pendiente_.erase(0, pos + 1);
        if (!pendiente_.empty()) pendiente_desde_ = ahora_s();
        return linea;
      }
    }
    // Whether the board is still there is the port's own answer: an error or a hang-up
    // on the descriptor, or its device node gone. Reads that find nothing prove nothing
    // (another reader of the same port may have taken the bytes).
    if (nodo_desaparecido()) perdido();
    double resto = limite - ahora_s();
    if (resto <= 0) {
      std::lock_guard<std::mutex> lk(m_);
      if (!pendiente_.empty() && ahora_s() - pendiente_desde_ >= kEsperaLineaIncompleta) {
        std::string parte;
        parte.swap(pendiente_);
        return parte;
      }
      return "";
    }
    // A long wait still looks at the device node now and then.
    double espera = std::min(resto, kVigilanciaNodo);
    pollfd pf[2] = {{fd_, POLLIN, 0}, {despertar_, POLLIN, 0}};
    if (vacia) {
      // Ready but nothing there: give the other reader (or a device that keeps saying
      // it is ready) a moment instead of spinning; a close still wakes this at once.
      vacia = false;
      pf[0].events = 0;
      espera = std::min(espera, kPausaTrasLecturaVacia);
    }
    int r = ::poll(pf, 2, milisegundos(espera));
    if (r < 0) {
      if (errno == EINTR) continue;
      fallo("Error esperando datos de", errno);
    }
    if (r == 0) continue;
    if (pf[1].revents) throw ErrorSerie("El puerto " + dispositivo_ + " está cerrado");
    const short ev = pf[0].revents;
    if (ev & POLLNVAL) throw ErrorSerie("El puerto " + dispositivo_ + " ya no es válido");
    if (ev & POLLIN) {
      ssize_t n;
      int err = 0;
      {
        // One reader at a time between the read and the append, so that the bytes of two
        // readers land in the order they came.
        std::lock_guard<std::mutex> lk(m_);
        n = ::read(fd_, buf, sizeof buf);
        if (n < 0) err = errno;
        if (n > 0) {
          if (pendiente_.empty()) pendiente_desde_ = ahora_s();
          pendiente_.append(buf, static_cast<size_t>(n));
        }
      }
      if (n > 0) continue;
      if (n < 0 && (err == EAGAIN || err == EINTR)) continue;  // another reader took it
      // A terminal whose other side has gone (a pseudo-terminal's master closed) fails
      // its reads with EIO.
      if (n < 0 && err == EIO) perdido();
      if (n < 0) fallo("Error leyendo de", err);
      // Nothing to read: with a hang-up or an error the device is gone; else another
      // reader took the bytes first.
      if (ev & (POLLHUP | POLLERR)) perdido();
      vacia = true;
      continue;
    }
    if (ev & (POLLHUP | POLLERR)) perdido();
  }
}

bool PuertoTermios::esperar_entrada(double timeout_s, int despertar) {
  std::optional<Uso> uso;
  try {
    uso.emplace(*this);
  } catch (const ErrorSerie&) {
    return true;  // closed: the read says so
  }
  const double limite = ahora_s() + std::max(0.0, timeout_s);
  while (true) {
    double espera = limite - ahora_s();
    {
      std::lock_guard<std::mutex> lk(m_);
      if (cerrado_ || pendiente_.find('\n') != std::string::npos) return true;
      if (!pendiente_.empty()) {
        const double vence = pendiente_desde_ + kEsperaLineaIncompleta - ahora_s();
        if (vence <= 0) return true;
        espera = std::min(espera, vence);
      }
    }
    if (nodo_desaparecido()) return true;
    if (espera <= 0) return false;
    pollfd pf[3] = {{fd_, POLLIN, 0}, {despertar_, POLLIN, 0}, {despertar, POLLIN, 0}};
    int r = ::poll(pf, 3, milisegundos(std::min(espera, kVigilanciaNodo)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // the read will meet the same fault and report it
    if (r == 0) continue;
    if (pf[0].revents || pf[1].revents) return true;
    return false;
  }
}

void PuertoTermios::escribir(const std::string& bytes) {
  Uso uso(*this);
  std::lock_guard<std::mutex> esc(escritura_m_);
  const double limite = ahora_s() + kTiempoEscritura;
  size_t hecho = 0;
  while (hecho < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + hecho, bytes.size() - hecho);
    if (n > 0) {
      hecho += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) fallo("Error escribiendo en", errno);
    double resto = limite - ahora_s();
    if (resto <= 0) throw ErrorSerie("Tiempo de escritura agotado en " + dispositivo_);
    pollfd pf[2] = {{fd_, POLLOUT, 0}, {despertar_, POLLIN, 0}};
    int r = ::poll(pf, 2, milisegundos(resto));
    if (r < 0 && errno != EINTR) fallo("Error esperando para escribir en", errno);
    if (r > 0 && pf[1].revents) throw ErrorSerie("El puerto " + dispositivo_ + " está cerrado");
    if (r > 0 && (pf[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pf[0].revents & POLLOUT))
      throw ErrorSerie("Se perdió la conexión con " + dispositivo_ + " (dispositivo desconectado)");
  }
}

void PuertoTermios::reset_input_buffer() {
  Uso uso(*this);
  if (::tcflush(fd_, TCIFLUSH) != 0) fallo("No se pudo vaciar la entrada de", errno);
  std::lock_guard<std::mutex> lk(m_);
  pendiente_.clear();
}

// What was written is a command for the board ("STOP" just before a reset): it is let out,
// never thrown away (a flush would drop a line the board had not read yet).
void PuertoTermios::reset_output_buffer() {
  Uso uso(*this);
  if (::tcdrain(fd_) != 0) fallo("No se pudo vaciar la salida de", errno);
}

SerialPtr abrir_puerto_serie(const std::string& dispositivo, int baudrate) {
  return std::make_shared<PuertoTermios>(dispositivo, baudrate);
}

}  // namespace kelo::serial_utils
