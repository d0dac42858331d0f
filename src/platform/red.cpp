/*
 * Runs the `ip` and `ping` commands under time limits and keeps one IPv4 TCP connection per
 * ConexionTcp. conectar opens the socket non-blocking so that its wait can be bounded, then makes
 * it blocking for enviar, which relies on a send time-out. recibir waits with poll and reads
 * without blocking. The object owns fd_, where -1 means no connection; a failed write or a closed
 * peer leaves it open until cerrar, the next conectar or the destructor.
 */
#include "platform/red.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/proceso.h"
#include "util/sistema.h"

namespace kelo::platform {
namespace {

std::optional<SalidaRed> ejecutar_listado(const std::vector<std::string>& argv, FormatoRed formato) {
  util::OpcionesProceso op;
  op.timeout_s = 10.0;
  auto r = util::ejecutar_proceso(argv, op);
  if (!r.exito()) return std::nullopt;
  return SalidaRed{std::move(r.salida), formato};
}

}  // namespace

std::optional<SalidaRed> listar_interfaces() {
  return ejecutar_listado({"ip", "-4", "-o", "addr"}, FormatoRed::iproute2);
}
std::optional<SalidaRed> leer_tabla_arp() { return ejecutar_listado({"ip", "-4", "neigh"}, FormatoRed::iproute2); }

bool ping_una_vez(const std::string& ip) {
  util::OpcionesProceso op;
  op.capturar = false;
  op.timeout_s = 5.0;
  // Only the start is reported, so a host that does not answer still gives true.
  return util::ejecutar_proceso({"ping", "-c", "1", "-W", "1", ip}, op).inicio;
}

ConexionTcp::~ConexionTcp() { cerrar(); }

void ConexionTcp::cerrar() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ConexionTcp::conectar(const std::string& host, int puerto, double timeout_s, double timeout_envio_s,
                           std::string* error) {
  // The old connection goes first, so a failed attempt leaves the object unconnected.
  cerrar();
  cerrada_por_par_ = false;
  auto fallo = [&](const std::string& e) {
    if (error) *error = e;
    cerrar();
    return false;
  };
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_port = htons(static_cast<uint16_t>(puerto));
  if (::inet_pton(AF_INET, host.c_str(), &dir.sin_addr) != 1) return fallo("invalid address: " + host);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return fallo(util::texto_de_error(errno));
  int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
  if (rc != 0 && errno != EINPROGRESS) return fallo(util::texto_de_error(errno));
  if (rc != 0) {
    pollfd p{fd_, POLLOUT, 0};
    int k;
    do {
      k = ::poll(&p, 1, static_cast<int>(timeout_s * 1000));
    } while (k < 0 && errno == EINTR);
    if (k == 0) return fallo("timed out");
    if (k < 0) return fallo(util::texto_de_error(errno));
    // A writable socket only means that the attempt has finished; SO_ERROR tells whether it
    // succeeded, with 0 for success.
    int so = 0;
    socklen_t len = sizeof so;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so, &len);
    if (so != 0) return fallo(util::texto_de_error(so));
  }
  // Blocking from here on, with a bounded time for every write.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout_envio_s);
  // The fraction goes in as microseconds: 1.5 s gives tv_sec 1 and tv_usec 500000. Zero in both
  // fields would mean no limit.
  tv.tv_usec = static_cast<suseconds_t>((timeout_envio_s - static_cast<double>(tv.tv_sec)) * 1e6);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return true;
}

bool ConexionTcp::enviar(const std::string& datos, std::string* error) {
  if (fd_ < 0) {
    if (error) *error = "sin conexión";
    return false;
  }
  // send may take only part of the text, so the loop goes on from what was accepted. After a
  // failure the peer may already have received the first part.
  size_t hecho = 0;
  while (hecho < datos.size()) {
    ssize_t n = ::send(fd_, datos.data() + hecho, datos.size() - hecho, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno == EAGAIN || errno == EWOULDBLOCK ? "timed out" : util::texto_de_error(errno);
      return false;
    }
    hecho += static_cast<size_t>(n);
  }
  return true;
}

std::string ConexionTcp::recibir(double timeout_s, const std::function<bool(const std::string&)>& hasta) {
  std::string out;
  if (fd_ < 0) return out;
  auto limite = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(timeout_s * 1e6));
  char buf[4096];
  while (true) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    // Once the limit has passed the wait is 0, not negative, which poll would take as endless.
    // With timeout_s 0 this still collects what has already arrived.
    int espera = resta.count() > 0 ? static_cast<int>(resta.count()) : 0;
    pollfd p{fd_, POLLIN, 0};
    int k = ::poll(&p, 1, espera);
    if (k < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (k == 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    // Zero bytes mean that the peer closed its side; the text read before that is still returned.
    if (n == 0) {
      cerrada_por_par_ = true;
      break;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      cerrada_por_par_ = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
    if (hasta && hasta(out)) break;
  }
  return out;
}

}  // namespace kelo::platform
