#pragma once
// Global F8/F9 keys on Windows. A thread of its own creates a message-only window and
// registers the two keys as system-wide hot keys on it (ids 1 and 2, MOD_NOREPEAT); when
// neither key can be registered (another program holds both), it installs a low-level
// keyboard hook instead, which sees every key press of the desktop. Presses reach the
// callback on that thread, in order, once per press.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace kelo::window {

class TeclasGlobalesWin {
 public:
  // Called on the keys' thread with "F8" or "F9".
  using AlPulsar = std::function<void(const std::string& tecla)>;
  enum class Via { ninguna, registro, gancho };

  // Hot-key ids and virtual keys of the registration.
  static constexpr int kIdF8 = 1;
  static constexpr int kIdF9 = 2;

  TeclasGlobalesWin() = default;
  ~TeclasGlobalesWin();
  TeclasGlobalesWin(const TeclasGlobalesWin&) = delete;
  TeclasGlobalesWin& operator=(const TeclasGlobalesWin&) = delete;

  // Starts the thread and waits up to `espera_s` for its report. With `registrar` false
  // the registration is not tried (the hook serves at once). Empty text on success, else
  // why it failed (the thread is gone then).
  std::string iniciar(AlPulsar al_pulsar, double espera_s = 1.0, bool registrar = true);
  // Unregisters the keys or removes the hook, destroys the window and joins the thread.
  void detener();
  bool activo() const { return via_.load() != Via::ninguna; }
  Via via() const { return via_.load(); }
  // Which keys were registered ("F8", "F9" or both, space-separated; both with the hook).
  std::string teclas_activas() const;
  // The message-only window (an HWND) that receives the keys' messages.
  void* ventana() const;

  struct Estado;  // shared with the thread

 private:
  std::shared_ptr<Estado> estado_;
  std::thread hilo_;
  std::future<void> fin_;  // ready once the thread has ended
  std::atomic<Via> via_{Via::ninguna};
};

}  // namespace kelo::window
