#pragma once
// What the mini window's buttons and keys do, apart from its widgets: sending typed text
// to the main loop, silencing the assistant, choosing and connecting the board's port,
// opening the folders and the log, rebuilding the document index and ending the program.
// The window hands in the texts of its widgets and shows what comes back; the actions
// themselves need no window and are tested without one.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelo/core/estado.h"
#include "util/sync.h"

namespace kelo::window {

class AccionesMiniVentana {
 public:
  using ColaEntrada = util::ColaSegura<core::Peticion>;
  using ColaPuertos = util::ColaSegura<std::string>;

  // Where the actions show a text in the answer box: `ahora` is called on the GUI thread
  // and shows it at once; `desde_hilo` may be called from any thread and posts it.
  struct Salida {
    std::function<void(const std::string&)> ahora;
    std::function<void(const std::string&)> desde_hilo;
  };

  // `puerto_inicial` (trimmed) is the port to select when it is listed.
  AccionesMiniVentana(ColaEntrada& input_queue, ColaPuertos& port_queue, const std::string& puerto_inicial,
                      Salida salida);

  // The text, trimmed, with `modo` on the input queue after interrupting the assistant.
  // A blank text does nothing. True when the text was sent (the entry is then cleared).
  bool enviar(const std::string& texto, const std::string& modo);
  // F8 and F9 inside the window: the text when there is one, else a listening turn in
  // `modo` exactly as the global keys start it. True when the text was sent.
  bool tecla(const std::string& texto, const std::string& modo);
  // Stops a ringing timer or alarm and the speech, ends a recording as the board's button
  // would, cancels a pending resumption of another player and tells the board "STOP" (a
  // failure is ignored).
  void interrumpir();

  // The entries of the port chooser and the one to select: the listed device names (one
  // empty name when none); the current selection when it is still listed (and the chooser
  // had entries), else the remembered port when listed, else the first. A non-empty
  // selection becomes the remembered port.
  struct EleccionPuertos {
    std::vector<std::string> nombres;
    std::string elegido;
  };
  EleccionPuertos elegir_puertos(const std::string& actual, bool habia_entradas);
  // A selection made in the chooser: a non-empty name becomes the remembered port.
  void puerto_elegido(const std::string& nombre);
  // "Conectar": the name, trimmed, is remembered and put on the port queue; an empty
  // name does nothing.
  void conectar(const std::string& nombre);
  const std::string& puerto_recordado() const { return puerto_recordado_; }

  // The folder or file (the folder made first when `crear`) in the desktop's default
  // application, off the GUI thread; a failure is shown.
  void abrir(const std::filesystem::path& ruta, bool crear = false);
  // The log file, or where the journal keeps the lines when there is no file.
  void ver_registro();
  // Resets and reloads the document index on a thread of its own (one rebuild at a time),
  // saying at once that it started and then how it ended.
  void reconstruir_documentos();

  // "Cerrar KELO": the orderly stop, unless tests replace it.
  static void salir_proceso(int codigo);
  static void fijar_salida_proceso(std::function<void(int)> salir);

 private:
  ColaEntrada& input_queue_;
  ColaPuertos& port_queue_;
  std::string puerto_recordado_;
  Salida salida_;
};

}  // namespace kelo::window
