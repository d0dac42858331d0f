#pragma once
// The button board: finding and opening its port, reading its presses and writing its
// commands ("STOP", "THINK", "LISTEN_ON"); filled by the button subsystem.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "kelo/core/puerto_placa.h"
#include "util/sync.h"

namespace kelo::core {

// The board's port failed (unplugged board, closed device): the main loop reconnects.
class ErrorPlaca : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The base class is the absent board: no port is found, none opens, nothing is pressed.
class Placa {
 public:
  virtual ~Placa() = default;
  virtual std::optional<std::string> detectar_puerto(const std::optional<std::string>& preferido) {
    return std::nullopt;
  }
  // Blocks until the port is open.
  virtual PuertoPlaca conectar_arduino(const std::string& puerto) { return nullptr; }
  // Waits up to timeout_s for a button line: the mode ("normal", "docs_only"),
  // "aviso_local", or absent. Throws ErrorPlaca when the port fails.
  virtual std::optional<std::string> esperar_boton_arduino(const PuertoPlaca& ser, double timeout_s,
                                                           bool mostrar_prompt) {
    return std::nullopt;
  }
  // Waits up to timeout_s until the port has something to read (or its failure to report),
  // or until the descriptor `despertar` becomes readable; true when the port ended the
  // wait. Never throws.
  virtual bool esperar_entrada(const PuertoPlaca& ser, double timeout_s, int despertar) { return false; }
  // Writes one command line; a failure is printed, never raised.
  virtual void enviar(const PuertoPlaca& ser, const std::string& comando) {}
  // Discards the input not read yet and lets the output go out; a failure is printed.
  virtual void limpiar(const PuertoPlaca& ser) {}
  // Closes the port; never throws.
  virtual void cerrar(const PuertoPlaca& ser) {}
  // The body of a thread during a recording, until `parar` is set; never throws.
  virtual void monitorear_boton_mientras_graba(PuertoPlaca ser, std::shared_ptr<util::Evento> parar, double timeout_s) {
  }
};

std::shared_ptr<Placa> placa();
void instalar_placa(std::shared_ptr<Placa> p);

}  // namespace kelo::core
