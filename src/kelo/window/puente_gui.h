#pragma once
// Hands work from background threads to the GUI thread. The receiver may be destroyed
// at any time: the bridge is closed first, and whatever is posted after that is dropped.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kelo::window {

class PuenteGui {
 public:
  explicit PuenteGui(QObject* receptor) : receptor_(receptor) {}

  // Posts `tarea` to the receiver's thread (zero delay, in posting order). False when
  // the receiver is gone.
  bool publicar(std::function<void()> tarea) {
    std::lock_guard<std::mutex> lk(m_);
    if (!receptor_) return false;
    QMetaObject::invokeMethod(receptor_, std::move(tarea), Qt::QueuedConnection);
    return true;
  }

  // Called by the receiver before it goes away; waits for a posting in progress.
  void cerrar() {
    std::lock_guard<std::mutex> lk(m_);
    receptor_ = nullptr;
  }

 private:
  std::mutex m_;
  QObject* receptor_;
};

using PuenteGuiPtr = std::shared_ptr<PuenteGui>;

}  // namespace kelo::window
