#pragma once
// Local network facilities: the system's network commands and a small TCP client.
#include <functional>
#include <optional>
#include <string>

namespace kelo::platform {

// Which program produced a listing, so that callers read it with the right parser.
enum class FormatoRed {
  windows,   // "ipconfig" / "arp -a"
  iproute2,  // "ip -4 -o addr" / "ip -4 neigh"
};

struct SalidaRed {
  std::string texto;
  FormatoRed formato;
};

// The local interface configuration (Windows "ipconfig", Linux "ip -4 -o addr"); absent
// when the command cannot be started or exits with an error.
std::optional<SalidaRed> listar_interfaces();
// The neighbour (ARP) table (Windows "arp -a", Linux "ip -4 neigh"); absent likewise.
std::optional<SalidaRed> leer_tabla_arp();
// One echo request to `ip` with a short time-out (Windows "ping -n 1 -w 250", Linux
// "ping -c 1 -W 1"), output discarded. False when the ping program could not be started.
bool ping_una_vez(const std::string& ip);

// One TCP connection to a local service. Writes never raise SIGPIPE; reads are
// non-blocking drains or waits with a time-out.
class ConexionTcp {
 public:
  ConexionTcp() = default;
  ~ConexionTcp();
  ConexionTcp(const ConexionTcp&) = delete;
  ConexionTcp& operator=(const ConexionTcp&) = delete;

  // Connects within `timeout_s`; `timeout_envio_s` bounds every later write. On failure
  // returns false with `error` (optional) set.
  bool conectar(const std::string& host, int puerto, double timeout_s, double timeout_envio_s,
                std::string* error = nullptr);
  bool conectada() const { return fd_ >= 0; }
  // Writes all of `datos`; false on any failure (the connection is left open).
  bool enviar(const std::string& datos, std::string* error = nullptr);
  // What arrives within `timeout_s` (0: only what is already there). Stops early when
  // `hasta` returns true for the text read so far. A closed peer sets cerrada_por_par().
  std::string recibir(double timeout_s, const std::function<bool(const std::string&)>& hasta = {});
  bool cerrada_por_par() const { return cerrada_por_par_; }
  void cerrar();

 private:
  int fd_ = -1;
  bool cerrada_por_par_ = false;
};

}  // namespace kelo::platform
