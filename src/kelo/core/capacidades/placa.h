#pragma once
// The button board: finding and opening its port, and reading its presses (filled by the
// button subsystem).
#include <memory>
#include <optional>
#include <string>

#include "kelo/core/puerto_placa.h"
#include "util/sync.h"

namespace kelo::core {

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
  // "aviso_local", or absent. Throws serial_utils::ErrorSerie when the port fails.
  virtual std::optional<std::string> esperar_boton_arduino(const PuertoPlaca& ser, double timeout_s,
                                                           bool mostrar_prompt) {
    return std::nullopt;
  }
  // The body of a thread during a recording, until `parar` is set; never throws.
  virtual void monitorear_boton_mientras_graba(PuertoPlaca ser, std::shared_ptr<util::Evento> parar, double timeout_s) {
  }
};

std::shared_ptr<Placa> placa();
void instalar_placa(std::shared_ptr<Placa> p);

}  // namespace kelo::core
