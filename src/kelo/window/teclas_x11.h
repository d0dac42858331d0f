#pragma once
// Global F8/F9 keys on an X11 desktop: passive key grabs on the root window, served by a
// thread of their own. Presses reach the callback from every application.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "kelo/core/servicios.h"

namespace kelo::window {

// True when an X11 display can be opened (DISPLAY names one that answers).
bool hay_pantalla_x11();

class TeclasGlobalesX11 {
 public:
  // Called on the listener's thread with "F8" or "F9", once per press (auto-repeat of a
  // held key is ignored).
  using AlPulsar = std::function<void(const std::string& tecla)>;

  TeclasGlobalesX11() = default;
  ~TeclasGlobalesX11();
  TeclasGlobalesX11(const TeclasGlobalesX11&) = delete;
  TeclasGlobalesX11& operator=(const TeclasGlobalesX11&) = delete;

  // Starts the thread, which opens the display, grabs F8 and F9 (with and without Caps
  // Lock and Num Lock) and reports within `espera_s`. Success of either key counts.
  // Returns an empty text on success, else why it failed (the thread is gone then).
  std::string iniciar(AlPulsar al_pulsar, double espera_s = 1.0);
  // Ungrabs the keys, closes the display and joins the thread.
  void detener();
  bool activo() const { return activo_.load(); }
  // Which keys were grabbed ("F8", "F9" or both, space-separated).
  std::string teclas_activas() const;

  struct Estado;  // shared with the listener thread

 private:
  std::shared_ptr<Estado> estado_;
  core::HiloServicioPtr hilo_;  // owned by the program's services, whose stop ends it too
  std::atomic<bool> activo_{false};
};

}  // namespace kelo::window
