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

// The progress of reading the documents for the index, shown beside the status word
// (window and MQTT) as "Indexando documentos: 332/929": at the start and at each further
// hundredth of the files.
class DetalleIndexado {
 public:
  explicit DetalleIndexado(size_t total);
  void avanzar(size_t hechos);

 private:
  size_t total_;
  size_t ultimo_ = 0;  // hundredths shown so far
};

// Held for one index preparation: when it ends, a progress detail it showed is cleared.
class PreparacionIndice {
 public:
  PreparacionIndice();
  ~PreparacionIndice();
  PreparacionIndice(const PreparacionIndice&) = delete;
  PreparacionIndice& operator=(const PreparacionIndice&) = delete;
};

}  // namespace kelo::rag_utils
