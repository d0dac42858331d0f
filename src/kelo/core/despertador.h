#pragma once
// The main loop's wake-up. The loop takes its work from several queues and events; each of
// them rings this when it changes, and the loop sleeps on its descriptor (beside the
// board's port, when there is one) until something is there, instead of looking again
// every few milliseconds.
namespace kelo::core {

class Despertador {
 public:
  Despertador();
  ~Despertador();
  Despertador(const Despertador&) = delete;
  Despertador& operator=(const Despertador&) = delete;

  // Any thread; never blocks.
  void despertar();
  // Forgets the rings so far. The loop calls it before it looks at its sources, so that a
  // ring that comes after the look still ends the next wait.
  void vaciar();
  // Waits until rung or for timeout_s; true when rung.
  bool esperar(double timeout_s);
  // Readable while a ring is pending (for poll()).
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The main loop's, rung by ui_input_queue, mqtt_input_queue, ui_port_queue,
// mic_trigger_event and aviso_local_listening_event. Never destroyed.
Despertador& despertador_bucle();

}  // namespace kelo::core
