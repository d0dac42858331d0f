#pragma once
// Timers and alarms (filled by the timers subsystem).
#include <memory>

namespace kelo::core {

// The base class is the absent service: nothing is loaded and nothing rings.
class Alarmas {
 public:
  virtual ~Alarmas() = default;
  // Loads the saved timers and alarms and starts their scheduler.
  virtual void iniciar_alarmas() {}
  // Stops every timer and alarm that is ringing; true when something was. A press of the
  // board's button or of a microphone key, and the window's stop, try this first: a press
  // that stopped a ringing alarm starts no turn.
  virtual bool detener_alarmas_sonando() { return false; }
};

std::shared_ptr<Alarmas> alarmas();
void instalar_alarmas(std::shared_ptr<Alarmas> a);

}  // namespace kelo::core
