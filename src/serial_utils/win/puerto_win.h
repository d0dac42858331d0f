#pragma once
// Windows only: a serial port opened with CreateFile on "\\.\COMn": 8 data bits, no
// parity, 1 stop bit, no flow control, DTR and RTS on. Reads wait in short slices of the
// driver's own time-out, so a close from another thread is seen at once. The port counts
// as lost when the driver fails a read or a write (an unplugged USB adapter), never
// because a read found nothing.
#include <windows.h>

#include <mutex>
#include <string>

#include "serial_utils/puerto.h"

namespace kelo::serial_utils {

class PuertoWin : public PuertoSerie {
 public:
  // Opens `nombre` ("COM3", or "\\.\COM3") at `baudrate`; throws ErrorSerie with the
  // system's reason when the port is missing, in use or refuses the settings.
  PuertoWin(const std::string& nombre, int baudrate);
  ~PuertoWin() override;
  PuertoWin(const PuertoWin&) = delete;
  PuertoWin& operator=(const PuertoWin&) = delete;

  void escribir(const std::string& bytes) override;
  // Returns a whole line (with its line feed) as soon as one is there; at the time-out
  // nothing, unless an unfinished line has waited longer than kEsperaLineaIncompleta
  // (then that part as it is).
  std::string leer_linea_cruda(double timeout_s) override;
  void reset_input_buffer() override;
  void reset_output_buffer() override;
  // Closes the port; calls running on other threads end with ErrorSerie.
  void cerrar() override;
  std::string nombre() const override { return nombre_; }

  static constexpr double kEsperaLineaIncompleta = 1.0;
  static constexpr DWORD kTiempoEscrituraMs = 2000;
  static constexpr DWORD kRebanadaLecturaMs = 50;

  // "COM3" -> "\\.\COM3" (the only form that reaches COM10 and above).
  static std::wstring ruta_dispositivo(const std::string& nombre);

 private:
  class Uso;
  [[noreturn]] void fallo(const std::string& que, DWORD err) const;
  void soltar_si_libre();  // with m_ held

  std::string nombre_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
  mutable std::mutex m_;
  bool cerrado_ = false;
  int en_uso_ = 0;
  std::string pendiente_;
  ULONGLONG pendiente_desde_ = 0;  // GetTickCount64() when pendiente_ got its first byte
  std::mutex escritura_m_;
};

}  // namespace kelo::serial_utils
