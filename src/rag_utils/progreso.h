#pragma once
// Progress lines for long indexing work: one line at a steady pace (never more often
// than the configured interval), and a closing line when any was printed.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kelo::rag_utils {

class Progreso {
 public:
  // `linea(hechos, total)` gives the text of one progress line.
  Progreso(std::function<std::string(size_t, size_t)> linea, size_t total);
  void avanzar(size_t hechos);
  // Prints the closing line (hechos == total) when a progress line was printed.
  void terminar();

 private:
  std::function<std::string(size_t, size_t)> linea_;
  size_t total_;
  size_t hechos_ = 0;
  bool impreso_ = false;
  std::chrono::steady_clock::time_point ultimo_;
};

}  // namespace kelo::rag_utils
