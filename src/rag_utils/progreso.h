#pragma once
// Progress lines for long indexing work: one line at a steady pace (never more often
// than the configured interval), and a closing line when any was printed.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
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

// Where the progress detail goes: beside the status word in the window and on MQTT (set
// by whoever installs the index; nowhere without it). An empty text clears it.
void fijar_aviso_detalle(std::function<void(const std::string&)> aviso);

// The progress of indexing, shown beside the status word as "Indexando documentos:
// 332/929" (`sufijo` after the figures, " trozos" while embedding): at the start and at
// each further hundredth.
class DetalleIndexado {
 public:
  explicit DetalleIndexado(size_t total, std::string sufijo = "");
  void avanzar(size_t hechos);

 private:
  size_t total_;
  std::string sufijo_;
  size_t ultimo_ = 0;  // hundredths shown so far
};

// How far a preparation running beside the assistant has come: documents whose chunks
// are all in the index, of the documents to index.
struct AvanceIndexado {
  size_t hechos = 0;
  size_t total = 0;
};
// Absent when no preparation runs beside the assistant.
std::optional<AvanceIndexado> avance_de_fondo();
// For the preparation running beside the assistant (nothing happens otherwise).
void fijar_avance_de_fondo(size_t hechos, size_t total);
// Held by the preparation beside the assistant from its start to its end.
void empezar_avance_de_fondo(size_t total);
void terminar_avance_de_fondo();

// Clears the progress detail this thread showed (the preparation's end does it too).
void borrar_detalle_indexado();

// Held for one index preparation: when it ends, a progress detail it showed is cleared.
class PreparacionIndice {
 public:
  PreparacionIndice();
  ~PreparacionIndice();
  PreparacionIndice(const PreparacionIndice&) = delete;
  PreparacionIndice& operator=(const PreparacionIndice&) = delete;
};

}  // namespace kelo::rag_utils
