/*
 * Collects the console lines logged during a test: the constructor installs a log observer that
 * appends to a list, and readers copy that list under the same mutex.
 */
#pragma once
// Console lines printed while a test runs.
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace kelo::test_serial {

class Consola {
 public:
  Consola() {
    util::fijar_observador_log([this](const std::string& l) {
      std::lock_guard<std::mutex> lk(m_);
      lineas_.push_back(l);
    });
  }
  // The observer holds this, so it is replaced before the members go away.
  ~Consola() { util::fijar_observador_log({}); }
  std::vector<std::string> lineas() const {
    std::lock_guard<std::mutex> lk(m_);
    return lineas_;
  }
  size_t contar(const std::string& parte) const {
    size_t n = 0;
    for (const auto& l : lineas())
      if (l.find(parte) != std::string::npos) ++n;
    return n;
  }
  void limpiar() {
    std::lock_guard<std::mutex> lk(m_);
    lineas_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lineas_;
};

}  // namespace kelo::test_serial
