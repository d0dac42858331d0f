// Windows: the network commands (their output turned from the console's code page into
// UTF-8) and a TCP client on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>

#include <chrono>
#include <mutex>

#include "platform/red.h"
#include "util/proceso.h"
#include "util/win/texto_win.h"

namespace kelo::platform {
namespace {

// Runs one command with a ten-second limit; a failed run gives nullopt, so no partial listing
// reaches the caller.
std::optional<SalidaRed> ejecutar_listado(const std::vector<std::string>& argv) {
  util::OpcionesProceso op;
  op.timeout_s = 10.0;
  auto r = util::ejecutar_proceso(argv, op);
  if (!r.exito()) return std::nullopt;
  return SalidaRed{util::oem_a_utf8(r.salida), FormatoRed::windows};
}

// call_once makes the start-up happen a single time even when several threads connect at once;
// conectar calls this before it touches a socket.
void iniciar_winsock() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

// Must run before another Winsock call can replace the last error; conectar builds this text
// before fallo closes the socket.
std::string error_wsa(const char* que) {
  return std::string(que) + ": " + util::mensaje_error_windows(WSAGetLastError());
}

// Splits a time into whole seconds and microseconds: 2.5 gives 2 and 500000. A negative time
// becomes zero, which turns select into a poll.
timeval a_timeval(double s) {
  if (s < 0) s = 0;
  long entero = static_cast<long>(s);
  return timeval{entero, static_cast<long>((s - static_cast<double>(entero)) * 1e6)};
}

}  // namespace

std::optional<SalidaRed> listar_interfaces() { return ejecutar_listado({"ipconfig"}); }
std::optional<SalidaRed> leer_tabla_arp() { return ejecutar_listado({"arp", "-a"}); }

bool ping_una_vez(const std::string& ip) {
  util::OpcionesProceso op;
  op.capturar = false;
  op.timeout_s = 5.0;
  // True means that ping started, not that the host answered.
  return util::ejecutar_proceso({"ping", "-n", "1", "-w", "250", ip}, op).inicio;
}

ConexionTcp::~ConexionTcp() { cerrar(); }

// Setting fd_ to -1 makes a repeated call do nothing, which conectar and the destructor rely on.
void ConexionTcp::cerrar() {
  if (fd_ >= 0) closesocket(static_cast<SOCKET>(fd_));
  fd_ = -1;
}

// Connects without blocking so that timeout_s can bound the wait, then returns the socket to
// blocking mode for enviar. host must be a numeric IPv4 address, since no name is looked up.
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
  if (s == INVALID_SOCKET) return fallo(error_wsa("socket"));
  // A SOCKET is a small kernel handle value; the class keeps it in its int.
  fd_ = static_cast<int>(s);
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long no_bloqueante = 1;
  ioctlsocket(s, FIONBIO, &no_bloqueante);
  if (connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    // WSAEWOULDBLOCK only says that the attempt is under way; any other code is final.
    if (WSAGetLastError() != WSAEWOULDBLOCK) return fallo(error_wsa("connect"));
    fd_set w, e;
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(s, &w);
    FD_SET(s, &e);
    timeval tv = a_timeval(timeout_s);
    int k = select(0, nullptr, &w, &e, &tv);
    if (k == 0) return fallo("timed out");
    if (k < 0) return fallo(error_wsa("select"));
    // Winsock reports a failed attempt in the exception set, and SO_ERROR holds its cause.
    if (FD_ISSET(s, &e)) {
      int so = 0;
      int len = sizeof so;
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so), &len);
      return fallo("connect: " + util::mensaje_error_windows(static_cast<unsigned long>(so)));
    }
  }
  no_bloqueante = 0;
  ioctlsocket(s, FIONBIO, &no_bloqueante);
  // Winsock takes this limit in milliseconds: 1.5 s becomes 1500.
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
  // send may accept only part of the data, so each round goes on from hecho.
  while (hecho < datos.size()) {
    int n = send(static_cast<SOCKET>(fd_), datos.data() + hecho, static_cast<int>(datos.size() - hecho), 0);
    if (n == SOCKET_ERROR) {
      if (error) *error = WSAGetLastError() == WSAETIMEDOUT ? "timed out" : error_wsa("send");
      return false;
    }
    hecho += static_cast<size_t>(n);
  }
  return true;
}

// Collects data until none arrives in the time left, the connection ends or hasta returns true.
// hasta sees the whole text so far, not just the last block. The result is whatever arrived,
// perhaps nothing.
std::string ConexionTcp::recibir(double timeout_s, const std::function<bool(const std::string&)>& hasta) {
  std::string out;
  if (fd_ < 0) return out;
  SOCKET s = static_cast<SOCKET>(fd_);
  auto limite = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(timeout_s * 1e6));
  char buf[4096];
  while (true) {
    auto resta = std::chrono::duration<double>(limite - std::chrono::steady_clock::now()).count();
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    timeval tv = a_timeval(resta);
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

}  // namespace kelo::platform
