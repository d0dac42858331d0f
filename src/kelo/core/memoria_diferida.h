#pragma once
// The memory update after an answer, run beside the delivery of the reply.
//
// The update is a second model call; the reply does not wait for it. A turn announces
// its update while it holds historial_lock and starts it as soon as the whole answer is
// known (a spoken answer is still being said meanwhile), on an owned thread (lanzar_hilo)
// that holds historial_lock while it asks the model and saves memoria_kelo.json. Until
// that thread has ended the update is pending: every request chain waits for it on
// entry, so the next turn's models see the updated memory exactly as if the update had
// run before the reply. The orderly stop waits for that thread, and
// the update's model request is not abandoned at the stop (util::AcabarAunqueSePare): an
// update under way when the program is closed still reaches memoria_kelo.json.
#include <mutex>
#include <string>

namespace kelo::core {

// One announced update. Announcing (historial_lock held by the caller) makes it pending;
// lanzar, or the destructor when lanzar was never called (a reply that failed), starts
// it. When no thread can be started any more (the stop was requested) it runs at once
// on the caller's thread.
class ActualizacionMemoria {
 public:
  ActualizacionMemoria(std::string pregunta, std::string respuesta);
  ~ActualizacionMemoria();
  ActualizacionMemoria(const ActualizacionMemoria&) = delete;
  ActualizacionMemoria& operator=(const ActualizacionMemoria&) = delete;
  void lanzar();

 private:
  std::string pregunta_;
  std::string respuesta_;
  bool lanzada_ = false;
};

// Waits until no memory update is pending. Never call it while holding historial_lock:
// the update needs that lock to finish.
void esperar_memoria_al_dia();

// Takes historial_lock once no memory update is pending (the caller must not hold it
// already). An update announced while holding the lock cannot slip in before the
// caller, as it can between esperar_memoria_al_dia and a later lock.
std::unique_lock<std::recursive_mutex> tomar_historial_al_dia();

}  // namespace kelo::core
