#include "platform/red.h"

#include "util/proceso.h"
#include "util/sistema.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <mutex>
#else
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
#endif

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

#ifdef _WIN32

std::optional<SalidaRed> listar_interfaces() { return ejecutar_listado({"ipconfig"}, FormatoRed::windows); }
std::optional<SalidaRed> leer_tabla_arp() { return ejecutar_listado({"arp", "-a"}, FormatoRed::windows); }

bool ping_una_vez(const std::string& ip) {
  util::OpcionesProceso op;
  op.capturar = false;
  op.timeout_s = 5.0;
  return util::ejecutar_proceso({"ping", "-n", "1", "-w", "250", ip}, op).inicio;
}

namespace {
void iniciar_winsock() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}
}  // namespace

ConexionTcp::~ConexionTcp() { cerrar(); }

void ConexionTcp::cerrar() {
  if (fd_ >= 0) closesocket(static_cast<SOCKET>(fd_));
  fd_ = -1;
}

bool ConexionTcp::conectar(const std::string& host, int puerto, double timeout_s, double timeout_envio_s,
                           std::string* error) {
  iniciar_winsock();
  cerrar();
  cerrada_por_par_ = false;
  auto fallo = [&](const std::string& e) {
    if (error) *error = e;
    cerrar();
    return false;
  };
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_port = htons(static_cast<u_short>(puerto));
  if (inet_pton(AF_INET, host.c_str(), &dir.sin_addr) != 1) return fallo("invalid address: " + host);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return fallo("socket failed (" + std::to_string(WSAGetLastError()) + ")");
  fd_ = static_cast<int>(s);
  u_long no_bloqueante = 1;
  ioctlsocket(s, FIONBIO, &no_bloqueante);
  if (connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return fallo("connect failed (" + std::to_string(WSAGetLastError()) + ")");
    fd_set w, e;
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(s, &w);
    FD_SET(s, &e);
    timeval tv{static_cast<long>(timeout_s), static_cast<long>((timeout_s - static_cast<long>(timeout_s)) * 1e6)};
    int k = select(0, nullptr, &w, &e, &tv);
    if (k == 0) return fallo("timed out");
    if (k < 0 || FD_ISSET(s, &e)) return fallo("connection refused");
  }
  no_bloqueante = 0;
  ioctlsocket(s, FIONBIO, &no_bloqueante);
  DWORD ms = static_cast<DWORD>(timeout_envio_s * 1000);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  return true;
}

bool ConexionTcp::enviar(const std::string& datos, std::string* error) {
  if (fd_ < 0) {
    if (error) *error = "sin conexión";
    return false;
  }
  size_t hecho = 0;
  while (hecho < datos.size()) {
    int n = send(static_cast<SOCKET>(fd_), datos.data() + hecho, static_cast<int>(datos.size() - hecho), 0);
    if (n == SOCKET_ERROR) {
      if (error) *error = "fallo al enviar (" + std::to_string(WSAGetLastError()) + ")";
      return false;
    }
    hecho += static_cast<size_t>(n);
  }
  return true;
}

std::string ConexionTcp::recibir(double timeout_s, const std::function<bool(const std::string&)>& hasta) {
  std::string out;
  if (fd_ < 0) return out;
  SOCKET s = static_cast<SOCKET>(fd_);
  auto limite = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(timeout_s * 1e6));
  char buf[4096];
  while (true) {
    auto resta = std::chrono::duration_cast<std::chrono::microseconds>(limite - std::chrono::steady_clock::now());
    long long us = resta.count() > 0 ? resta.count() : 0;
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    if (select(0, &r, nullptr, nullptr, &tv) <= 0) break;
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      cerrada_por_par_ = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
    if (hasta && hasta(out)) break;
  }
  return out;
}

#else

std::optional<SalidaRed> listar_interfaces() {
  return ejecutar_listado({"ip", "-4", "-o", "addr"}, FormatoRed::iproute2);
}
std::optional<SalidaRed> leer_tabla_arp() { return ejecutar_listado({"ip", "-4", "neigh"}, FormatoRed::iproute2); }

bool ping_una_vez(const std::string& ip) {
  util::OpcionesProceso op;
  op.capturar = false;
  op.timeout_s = 5.0;
  return util::ejecutar_proceso({"ping", "-c", "1", "-W", "1", ip}, op).inicio;
}

ConexionTcp::~ConexionTcp() { cerrar(); }

void ConexionTcp::cerrar() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ConexionTcp::conectar(const std::string& host, int puerto, double timeout_s, double timeout_envio_s,
                           std::string* error) {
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
    int so = 0;
    socklen_t len = sizeof so;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so, &len);
    if (so != 0) return fallo(util::texto_de_error(so));
  }
  // Blocking from here on, with a bounded time for every write.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout_envio_s);
  tv.tv_usec = static_cast<suseconds_t>((timeout_envio_s - static_cast<double>(tv.tv_sec)) * 1e6);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return true;
}

bool ConexionTcp::enviar(const std::string& datos, std::string* error) {
  if (fd_ < 0) {
    if (error) *error = "sin conexión";
    return false;
  }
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
    int espera = resta.count() > 0 ? static_cast<int>(resta.count()) : 0;
    pollfd p{fd_, POLLIN, 0};
    int k = ::poll(&p, 1, espera);
    if (k < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (k == 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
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

#endif

}  // namespace kelo::platform
