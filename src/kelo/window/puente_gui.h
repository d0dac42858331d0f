#pragma once
// Hands work from background threads to the GUI thread. The receiver may be destroyed
// at any time: the bridge is closed first, and whatever is posted after that is dropped.
//
// The tasks wait in a queue of the bridge, under its own lock, and each posting wakes a
// small mailbox object of the receiver's thread with an empty event; the mailbox runs the
// next task. The task itself never travels inside the toolkit's event: what is handed over
// is ordered by the bridge's lock alone, which race detectors see (the toolkit's own locks
// are invisible to them).
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kelo::window {

namespace detalle_puente {

class Buzon;

struct Estado {
  std::mutex m;
  std::deque<std::function<void()>> tareas;
  Buzon* buzon = nullptr;  // null once the bridge is closed or the receiver is gone

  // Closes the bridge; the tasks still waiting are returned (to be dropped outside the lock).
  std::deque<std::function<void()>> cerrar_con_lock() {
    buzon = nullptr;
    return std::exchange(tareas, {});
  }
};

// Lives in the receiver's thread as its child, so it goes with the receiver.
class Buzon : public QObject {
 public:
  Buzon(QObject* receptor, std::shared_ptr<Estado> estado) : QObject(receptor), estado_(std::move(estado)) {}

  ~Buzon() override {
    std::deque<std::function<void()>> descartadas;
    std::lock_guard<std::mutex> lk(estado_->m);
    if (estado_->buzon == this) descartadas = estado_->cerrar_con_lock();
  }

  Buzon(const Buzon&) = delete;
  Buzon& operator=(const Buzon&) = delete;

  // Every event runs the next waiting task, if there is one: one event is posted per task,
  // so tasks run one per event and in posting order. The event itself is never read; it
  // goes on to the toolkit (a deferred deletion must still happen) unless the task took
  // the receiver, and with it this mailbox, away.
  bool event(QEvent* e) override {
    const QPointer<Buzon> yo(this);
    std::function<void()> tarea;
    {
      std::lock_guard<std::mutex> lk(estado_->m);
      if (estado_->buzon == this && !estado_->tareas.empty()) {
        tarea = std::move(estado_->tareas.front());
        estado_->tareas.pop_front();
      }
    }
    if (tarea) tarea();
    if (!yo) return true;
    return QObject::event(e);
  }

 private:
  std::shared_ptr<Estado> estado_;
};

}  // namespace detalle_puente

class PuenteGui {
 public:
  // Built on the receiver's thread.
  explicit PuenteGui(QObject* receptor) : estado_(std::make_shared<detalle_puente::Estado>()) {
    estado_->buzon = new detalle_puente::Buzon(receptor, estado_);
  }

  // A mailbox whose receiver outlives the bridge is deleted by the receiver's thread.
  ~PuenteGui() {
    std::deque<std::function<void()>> descartadas;
    std::lock_guard<std::mutex> lk(estado_->m);
    if (estado_->buzon) {
      estado_->buzon->deleteLater();
      descartadas = estado_->cerrar_con_lock();
    }
  }

  PuenteGui(const PuenteGui&) = delete;
  PuenteGui& operator=(const PuenteGui&) = delete;

  // Posts `tarea` to the receiver's thread (zero delay, in posting order). False when
  // the receiver is gone.
  bool publicar(std::function<void()> tarea) {
    std::lock_guard<std::mutex> lk(estado_->m);
    if (!estado_->buzon) return false;
    estado_->tareas.push_back(std::move(tarea));
    QCoreApplication::postEvent(estado_->buzon, new QEvent(QEvent::User));
    return true;
  }

  // Called by the receiver before it goes away; waits for a posting in progress. The
  // tasks still waiting are dropped.
  void cerrar() {
    std::deque<std::function<void()>> descartadas;
    std::lock_guard<std::mutex> lk(estado_->m);
    descartadas = estado_->cerrar_con_lock();
  }

 private:
  std::shared_ptr<detalle_puente::Estado> estado_;
};

using PuenteGuiPtr = std::shared_ptr<PuenteGui>;

}  // namespace kelo::window
