#pragma once
// A serial device opened through termios: 8 data bits, no parity, 1 stop bit, raw mode,
// no flow control. Reads wait with poll() for at most the time-out of each call.
#include <atomic>
#include <mutex>
#include <string>

#include "serial_utils/puerto.h"

namespace kelo::serial_utils {

class PuertoTermios : public PuertoSerie {
 public:
  // Opens `dispositivo` at `baudrate`; throws ErrorSerie when the device is missing, is
  // not a terminal, or refuses the settings.
  PuertoTermios(const std::string& dispositivo, int baudrate);
  ~PuertoTermios() override;
  PuertoTermios(const PuertoTermios&) = delete;
  PuertoTermios& operator=(const PuertoTermios&) = delete;

  void escribir(const std::string& bytes) override;
  // Returns a whole line (with its line feed) as soon as one is there. At the time-out
  // it returns nothing, unless the unfinished line has been waiting for its end for
  // longer than kEsperaLineaIncompleta: then that part is returned as it is. So a line
  // that arrives across the end of one read is not cut in two, and a peer that never
  // ends its lines is still heard.
  std::string leer_linea_cruda(double timeout_s) override;
  void reset_input_buffer() override;
  void reset_output_buffer() override;
  // Closes the device. Reads and writes running on other threads end with ErrorSerie;
  // the descriptor is released when the last of them has left.
  void cerrar() override;
  std::string nombre() const override { return dispositivo_; }

  static constexpr double kEsperaLineaIncompleta = 1.0;
  // A write that cannot go out within this time (nobody drains the line) fails.
  static constexpr double kTiempoEscritura = 2.0;

 private:
  class Uso;                          // marks a call in progress on the descriptor
  void soltar_descriptor_si_libre();  // with m_ held
  [[noreturn]] void fallo(const std::string& que, int err) const;

  std::string dispositivo_;
  int fd_ = -1;
  int despertar_ = -1;  // eventfd: wakes waiting calls on cerrar()
  mutable std::mutex m_;
  bool cerrado_ = false;
  int en_uso_ = 0;
  std::string pendiente_;       // bytes read after the last complete line
  double pendiente_desde_ = 0;  // steady-clock seconds when pendiente_ got its first byte
  std::mutex escritura_m_;
};

// Opens a serial device (see PuertoTermios).
SerialPtr abrir_puerto_serie(const std::string& dispositivo, int baudrate = BAUD_RATE);

}  // namespace kelo::serial_utils
