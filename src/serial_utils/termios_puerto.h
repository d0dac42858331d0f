#pragma once
// A serial device opened through termios: 8 data bits, no parity, 1 stop bit, raw mode,
// no flow control. Reads wait with poll() for at most the time-out of each call. The port
// counts as lost when the descriptor reports a hang-up or an error, or when the device
// node is gone; never because a read found nothing.
#include <sys/types.h>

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
  // Ready once a whole line is buffered, an unfinished one is due (see above), the
  // descriptor has bytes, a hang-up or an error, the device node is gone or the port was
  // closed.
  bool esperar_entrada(double timeout_s, int despertar) override;
  void reset_input_buffer() override;
  void reset_output_buffer() override;
  // Closes the device. Reads and writes running on other threads end with ErrorSerie;
  // the descriptor is released when the last of them has left.
  void cerrar() override;
  std::string nombre() const override { return dispositivo_; }

  static constexpr double kEsperaLineaIncompleta = 1.0;
  // A write that cannot go out within this time (nobody drains the line) fails.
  static constexpr double kTiempoEscritura = 2.0;
  // A read that waits longer looks again, at this interval, whether the device node is
  // still there.
  static constexpr double kVigilanciaNodo = 0.5;
  // After a read that found nothing although the port said it was ready, the next look
  // waits this long (another reader took the bytes).
  static constexpr double kPausaTrasLecturaVacia = 0.01;

 private:
  class Uso;                          // marks a call in progress on the descriptor
  void soltar_descriptor_si_libre();  // with m_ held
  [[noreturn]] void fallo(const std::string& que, int err) const;
  [[noreturn]] void perdido() const;  // the board is gone
  bool nodo_desaparecido() const;     // the device node was removed or names another device

  std::string dispositivo_;
  int fd_ = -1;
  int despertar_ = -1;         // eventfd: wakes waiting calls on cerrar()
  dev_t dispositivo_num_ = 0;  // the device the descriptor was opened on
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
