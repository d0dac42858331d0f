#pragma once
// The desktop window and the global hotkeys (filled by the window subsystem).
#include <memory>
#include <optional>
#include <string>

namespace kelo::core {

// The base class is the absent window: none starts, none is shown, nothing is asked.
class Ventana {
 public:
  virtual ~Ventana() = default;
  // Starts the window's thread; false when no desktop is usable.
  virtual bool iniciar_ventana_texto(const std::string& puerto_inicial, bool abrir_config) { return false; }
  virtual bool hay_ventana() { return false; }
  virtual void set_response(const std::string& texto) {}
  virtual void set_status(const std::string& estado, const std::string& detalle) {}
  virtual void show_window() {}
  // A yes/no question in a box owned by the window, asked on the GUI thread; the caller
  // waits for the answer. Absent when the box could not be shown.
  virtual std::optional<bool> preguntar_si_no(const std::string& titulo, const std::string& texto) {
    return std::nullopt;
  }
  virtual void iniciar_hotkeys_globales() {}
};

std::shared_ptr<Ventana> ventana();
void instalar_ventana(std::shared_ptr<Ventana> v);

}  // namespace kelo::core
