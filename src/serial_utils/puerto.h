#pragma once
// The open connection to the button board and the two write helpers every Part uses.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelo::serial_utils {

constexpr int BAUD_RATE = 9600;

// A failure of the serial port itself (unplugged board, closed device).
class ErrorSerie : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open serial port. Writes are single short lines; reads are line reads.
class PuertoSerie {
 public:
  virtual ~PuertoSerie() = default;
  // Writes raw bytes; throws ErrorSerie on failure.
  virtual void escribir(const std::string& bytes) = 0;
  // Reads up to and including a line feed, or until the read time-out (seconds).
  // Returns the raw bytes read (possibly empty); throws ErrorSerie on failure.
  virtual std::string leer_linea_cruda(double timeout_s) = 0;
  // Waits up to timeout_s until a read has something to find (a line, the bytes of one,
  // or the port's failure, which the read then reports), or until the descriptor
  // `despertar` (negative: none) becomes readable. True when the port is what ended the
  // wait; never throws. This base returns true at once: the caller's read does the
  // waiting.
  virtual bool esperar_entrada(double timeout_s, int despertar) { return true; }
  // Discards pending input; lets pending output go out (waits until it has been sent, so
  // a command written just before is never lost); throws ErrorSerie on failure.
  virtual void reset_input_buffer() = 0;
  virtual void reset_output_buffer() = 0;
  virtual void cerrar() = 0;
  virtual std::string nombre() const = 0;
};

using SerialPtr = std::shared_ptr<PuertoSerie>;

// Reads one line: decoded as UTF-8 with invalid bytes dropped, white space removed at
// both ends; empty when nothing arrived within the time-out. Throws ErrorSerie.
std::string leer_linea(PuertoSerie& ser, double timeout_s);

// Writes cmd + "\n"; a failure is printed, never raised.
void enviar_comando(const SerialPtr& ser, const std::string& cmd);
// Discards the input not read yet, then lets the output go out; a failure is printed.
void limpiar_buffer_serial(const SerialPtr& ser);

}  // namespace kelo::serial_utils
