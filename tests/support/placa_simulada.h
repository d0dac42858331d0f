#pragma once
// The far side of the button board's serial line for tests: a pseudo-terminal pair whose
// slave the program opens as its port. The board sends lines (button presses) and records
// every line the program writes. It can be unplugged (its side closed, so the program's
// port fails) and plugged in again (a new pair behind the same path).
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/carpeta_temporal.h"

namespace kelo::test {

class PlacaSimulada {
 public:
  // Creates a pair and a stable path (a symbolic link in a private folder) to its slave.
  PlacaSimulada();
  ~PlacaSimulada();
  PlacaSimulada(const PlacaSimulada&) = delete;
  PlacaSimulada& operator=(const PlacaSimulada&) = delete;

  // The path the program opens; it stays the same across unplugging and plugging in.
  std::string ruta() const;
  // The slave device behind it right now (/dev/pts/N); empty while unplugged.
  std::string ruta_esclavo() const;
  // KELO_SERIAL_EXTRA_PORTS entry describing this board.
  std::string entrada_puertos_extra(const std::string& descripcion = "USB-SERIAL CH340",
                                    const std::string& fabricante = "wch.cn") const;

  // Sends raw bytes as the board would.
  void enviar(const std::string& bytes);
  // Sends a line the way the board's sketch does: text, carriage return, line feed.
  void pulsar(const std::string& linea);

  // Lines received from the program (line feed and carriage return removed), in order.
  std::vector<std::string> recibidas() const;
  void limpiar_recibidas();
  // Waits until `linea` has been received (counting from the last limpiar_recibidas()).
  bool esperar_linea(const std::string& linea, double timeout_s = 10.0) const;
  // Waits until `lineas` have been received in this order (other lines may come between).
  bool esperar_secuencia(const std::vector<std::string>& lineas, double timeout_s = 10.0) const;
  // Waits until `n` lines have arrived.
  bool esperar_cantidad(size_t n, double timeout_s = 10.0) const;

  // Closes the board's side and removes the path: the program's port sees a hang-up.
  void desenchufar();
  // A new pair behind the same path.
  void enchufar();
  bool enchufada() const;

 private:
  void abrir_par();
  void cerrar_par();
  void lector(int maestro, int parar);

  CarpetaTemporal dir_;
  std::filesystem::path enlace_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  int maestro_ = -1;
  int esclavo_ = -1;  // kept open so the line stays up while the program reopens its port
  int parar_ = -1;    // eventfd that ends the reader
  std::string esclavo_ruta_;
  std::thread hilo_;
  std::string parcial_;
  std::vector<std::string> lineas_;
};

}  // namespace kelo::test
