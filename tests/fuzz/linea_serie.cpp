// Lines from the button board as the serial port delivers them: the bytes go into a real
// pseudo-terminal and come out through the port's line reader, as "BTN_N" and friends do.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "comun.h"
#include "serial_utils/termios_puerto.h"
#include "util/texto.h"

using namespace kelo;

namespace {

// Counts the raw lines the port hands out, so that an empty line can be told from no line.
class Contador : public serial_utils::PuertoSerie {
 public:
  explicit Contador(serial_utils::PuertoSerie& real) : real_(real) {}
  void escribir(const std::string& b) override { real_.escribir(b); }
  std::string leer_linea_cruda(double t) override {
    std::string s = real_.leer_linea_cruda(t);
    if (!s.empty()) {
      ++lineas;
      KELO_FUZZ_EXIGIR(s.back() == '\n');
      KELO_FUZZ_EXIGIR(std::count(s.begin(), s.end(), '\n') == 1);
    }
    return s;
  }
  void reset_input_buffer() override { real_.reset_input_buffer(); }
  void reset_output_buffer() override { real_.reset_output_buffer(); }
  void cerrar() override { real_.cerrar(); }
  std::string nombre() const override { return real_.nombre(); }
  size_t lineas = 0;

 private:
  serial_utils::PuertoSerie& real_;
};

struct Pty {
  int maestro = -1;
  std::unique_ptr<serial_utils::PuertoTermios> puerto;
};

Pty& pty() {
  static Pty* p = [] {
    auto* r = new Pty;
    r->maestro = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (r->maestro < 0 || ::grantpt(r->maestro) != 0 || ::unlockpt(r->maestro) != 0) std::abort();
    r->puerto = std::make_unique<serial_utils::PuertoTermios>(::ptsname(r->maestro), serial_utils::BAUD_RATE);
    return r;
  }();
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::preparar();
  Pty& p = pty();
  // Every input ends its last line, so that nothing is left over for the next one.
  std::string bytes(fuzz::como_texto(data, size));
  bytes += '\n';
  const size_t esperadas = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  Contador contador(*p.puerto);
  size_t escrito = 0;
  // Every line the board sent comes out: a line lost keeps this loop going until
  // libFuzzer's per-input time limit (-timeout, scripts/ci/fuzz.sh) reports the input. No
  // clock of its own: on a loaded machine a slow round is no finding.
  while (contador.lineas < esperadas) {
    if (escrito < bytes.size()) {
      ssize_t n = ::write(p.maestro, bytes.data() + escrito, std::min<size_t>(bytes.size() - escrito, 512));
      if (n > 0) escrito += static_cast<size_t>(n);
    }
    std::string linea = serial_utils::leer_linea(contador, 0.002);
    KELO_FUZZ_EXIGIR(linea == util::trim(linea));
  }
  KELO_FUZZ_EXIGIR(escrito == bytes.size());
  return 0;
}
