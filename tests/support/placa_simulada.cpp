/*
 * Plays the far end of a serial line over a pseudo-terminal: a reader thread cuts what arrives at
 * the master side into lines, while the test writes to that same master and waits on the recorded
 * lines. The constructor and enchufar() build a pair through abrir_par(), which starts the reader
 * last; the destructor and desenchufar() take it down through cerrar_par(). m_ guards the
 * descriptors, the slave's path, the unfinished text and the lines, and cv_ wakes the waiting
 * methods after new lines. Recorded lines outlive an unplugging; an unfinished one is dropped at
 * the next plugging in.
 */
#include "support/placa_simulada.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kelo::test {
namespace fs = std::filesystem;

namespace {
[[noreturn]] void fallar(const std::string& que) { throw std::runtime_error(que + ": " + std::strerror(errno)); }
}  // namespace

PlacaSimulada::PlacaSimulada() : dir_("kelo-placa") {
  enlace_ = dir_ / "ttyPLACA";
  abrir_par();
}

PlacaSimulada::~PlacaSimulada() { cerrar_par(); }

void PlacaSimulada::abrir_par() {
  // O_NOCTTY keeps the pair from becoming the test's controlling terminal, and O_CLOEXEC keeps
  // programs started by the test from inheriting the master, which would hold the line up after
  // cerrar_par().
  int maestro = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (maestro < 0) fallar("posix_openpt");
  if (::grantpt(maestro) != 0 || ::unlockpt(maestro) != 0) {
    ::close(maestro);
    fallar("grantpt/unlockpt");
  }
  char nombre[128];
  if (::ptsname_r(maestro, nombre, sizeof nombre) != 0) {
    ::close(maestro);
    fallar("ptsname_r");
  }
  int esclavo = ::open(nombre, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (esclavo < 0) {
    ::close(maestro);
    fallar("open slave");
  }
  // A plain line: no echo, no translation of carriage returns, 9600 8N1.
  termios t{};
  ::tcgetattr(esclavo, &t);
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  ::tcsetattr(esclavo, TCSANOW, &t);
  // The counter starts at 0, so poll() sees nothing here until cerrar_par() writes to it.
  int parar = ::eventfd(0, EFD_CLOEXEC);
  if (parar < 0) {
    ::close(esclavo);
    ::close(maestro);
    fallar("eventfd");
  }
  // The link is made under another name and renamed into place, so a program watching the path
  // finds either nothing or a complete link.
  fs::path tmp = dir_ / "ttyPLACA.nuevo";
  std::error_code ec;
  fs::remove(tmp, ec);
  fs::create_symlink(nombre, tmp);
  fs::rename(tmp, enlace_);
  {
    std::lock_guard<std::mutex> lk(m_);
    maestro_ = maestro;
    esclavo_ = esclavo;
    parar_ = parar;
    esclavo_ruta_ = nombre;
    parcial_.clear();
  }
  hilo_ = std::thread([this, maestro, parar] { lector(maestro, parar); });
}

void PlacaSimulada::cerrar_par() {
  int maestro, esclavo, parar;
  {
    std::lock_guard<std::mutex> lk(m_);
    maestro = maestro_;
    esclavo = esclavo_;
    parar = parar_;
    maestro_ = esclavo_ = parar_ = -1;
    esclavo_ruta_.clear();
  }
  // The reader has to be gone before its descriptors are closed, and the join runs without m_
  // because the reader locks it to store lines.
  if (parar >= 0) {
    uint64_t uno = 1;
    [[maybe_unused]] ssize_t n = ::write(parar, &uno, sizeof uno);
  }
  if (hilo_.joinable()) hilo_.join();
  std::error_code ec;
  fs::remove(enlace_, ec);
  if (esclavo >= 0) ::close(esclavo);
  if (maestro >= 0) ::close(maestro);
  if (parar >= 0) ::close(parar);
}

void PlacaSimulada::lector(int maestro, int parar) {
  char buf[512];
  while (true) {
    pollfd pf[2] = {{maestro, POLLIN, 0}, {parar, POLLIN, 0}};
    int r = ::poll(pf, 2, 200);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || pf[1].revents) return;
    if (r == 0) continue;
    if (pf[0].revents & POLLIN) {
      ssize_t n = ::read(maestro, buf, sizeof buf);
      if (n <= 0) {
        // EIO while no slave is open: wait for the program to open it again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::lock_guard<std::mutex> lk(m_);
      parcial_.append(buf, static_cast<size_t>(n));
      size_t pos;
      // A read may end anywhere: "A\r\nB" records "A" and keeps "B" until its line feed comes.
      while ((pos = parcial_.find('\n')) != std::string::npos) {
        std::string l = parcial_.substr(0, pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lineas_.push_back(l);
        parcial_.erase(0, pos + 1);
      }
      cv_.notify_all();
    } else {
      // An event without data, such as a hang-up, makes poll() return at once, so this pause keeps
      // the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

std::string PlacaSimulada::ruta() const { return enlace_.string(); }

std::string PlacaSimulada::ruta_esclavo() const {
  std::lock_guard<std::mutex> lk(m_);
  return esclavo_ruta_;
}

std::string PlacaSimulada::entrada_puertos_extra(const std::string& descripcion, const std::string& fabricante) const {
  return ruta() + "|" + descripcion + "|" + fabricante;
}

void PlacaSimulada::enviar(const std::string& bytes) {
  // Holding m_ during the write keeps cerrar_par() from closing the master halfway through.
  std::lock_guard<std::mutex> lk(m_);
  if (maestro_ < 0) throw std::runtime_error("la placa está desenchufada");
  size_t hecho = 0;
  while (hecho < bytes.size()) {
    ssize_t n = ::write(maestro_, bytes.data() + hecho, bytes.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fallar("write master");
    hecho += static_cast<size_t>(n);
  }
}

void PlacaSimulada::pulsar(const std::string& linea) { enviar(linea + "\r\n"); }

std::vector<std::string> PlacaSimulada::recibidas() const {
  std::lock_guard<std::mutex> lk(m_);
  return lineas_;
}

void PlacaSimulada::limpiar_recibidas() {
  std::lock_guard<std::mutex> lk(m_);
  lineas_.clear();
}

bool PlacaSimulada::esperar_linea(const std::string& linea, double timeout_s) const {
  return esperar_secuencia({linea}, timeout_s);
}

bool PlacaSimulada::esperar_secuencia(const std::vector<std::string>& lineas, double timeout_s) const {
  std::unique_lock<std::mutex> lk(m_);
  // Each check rescans from the first line: waiting for {A, B} with A, X, B received, i goes 1, 1,
  // 2 and the wait ends. An empty list succeeds at once.
  return cv_.wait_for(lk, std::chrono::duration<double>(timeout_s), [&] {
    size_t i = 0;
    for (const auto& l : lineas_)
      if (i < lineas.size() && l == lineas[i]) ++i;
    return i == lineas.size();
  });
}

bool PlacaSimulada::esperar_cantidad(size_t n, double timeout_s) const {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, std::chrono::duration<double>(timeout_s), [&] { return lineas_.size() >= n; });
}

void PlacaSimulada::desenchufar() { cerrar_par(); }

void PlacaSimulada::enchufar() {
  // A second pair would assign over a running hilo_, which ends the test program.
  if (enchufada()) return;
  abrir_par();
}

bool PlacaSimulada::enchufada() const {
  std::lock_guard<std::mutex> lk(m_);
  return maestro_ >= 0;
}

}  // namespace kelo::test
