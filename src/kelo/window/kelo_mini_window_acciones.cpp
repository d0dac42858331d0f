// What the mini window's buttons do: the actions (AccionesMiniVentana) and the window's
// handlers that hand them the texts of its widgets, and the openers of the secondary
// windows.
#include "kelo/window/kelo_mini_window_acciones.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <cstdio>
#include <exception>
#include <mutex>

#include "kelo/core/capacidades/alarmas.h"
#include "kelo/core/capacidades/grabacion.h"
#include "kelo/core/capacidades/mantenimiento_indice.h"
#include "kelo/core/capacidades/otros_reproductores.h"
#include "kelo/core/capacidades/placa.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/servicios.h"
#include "kelo/window/conexiones_window.h"
#include "kelo/window/kelo_mini_window.h"
#include "kelo/window/puertos.h"
#include "kelo/window/tema.h"
#include "kelo/window/ventanas_config.h"
#include "platform/abrir.h"
#include "util/log.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::window {

namespace {

// Guards g_salida. A replacement may be set on one thread while another is ending the process, so
// both setting it and reading it take this lock.
std::mutex g_salida_m;
std::function<void(int)> g_salida;

// One rebuild of the document index at a time: two at once would write the same index.
std::mutex g_reconstruccion;

// A settings window of the main one: raised when it is open, else made; forgotten again
// when it closes.
template <typename Ventana>
void _abrir_una_vez(QPointer<QWidget>& ventana, QWidget* padre, std::function<void(const std::string&)> mostrar) {
  // The QPointer also turns null when the window is destroyed without its closing callback having
  // run, so a dead window is made anew, not raised.
  if (ventana) {
    ventana->raise();
    ventana->activateWindow();
    return;
  }
  // The closing callback holds a reference to the caller's pointer, not a copy. Pass a lasting
  // member, such as config_win_, and never a local variable.
  ventana = new Ventana(padre, std::move(mostrar), [&ventana] { ventana = nullptr; });
}

}  // namespace

// ---------------------------------------------------------------- the actions

AccionesMiniVentana::AccionesMiniVentana(ColaEntrada& input_queue, ColaPuertos& port_queue,
                                         const std::string& puerto_inicial, Salida salida)
    : input_queue_(input_queue),
      port_queue_(port_queue),
      puerto_recordado_(util::trim(puerto_inicial)),
      salida_(std::move(salida)) {}

bool AccionesMiniVentana::enviar(const std::string& texto, const std::string& modo) {
  const std::string limpio = util::trim(texto);
  // Tested before interrupting, so pressing send on a blank entry leaves speech and alarms as they
  // were.
  if (limpio.empty()) return false;
  // The interruption comes before the queueing: the main loop may take the request as soon as it
  // is queued, and interrupting after that could cut off its own answer.
  interrumpir();
  input_queue_.put(core::Peticion{limpio, modo});
  return true;
}

bool AccionesMiniVentana::tecla(const std::string& texto, const std::string& modo) {
  // An entry holding only spaces counts as empty: it starts the listening turn, and the false
  // result keeps the caller from clearing it.
  if (!util::trim(texto).empty()) return enviar(texto, modo);
  core::procesar_hotkey_mic(modo);
  return false;
}

void AccionesMiniVentana::interrumpir() {
  core::alarmas()->detener_alarmas_sonando();
  core::voz()->detener_audio_si_hablando();
  core::grabacion()->marcar_fin_grabacion_por_boton();
  core::otros_reproductores()->cancelar_reanudacion_musica();
  // The connection is fetched once and held in ser for the whole send. With no board connected
  // nothing is sent.
  if (auto ser = core::serial_conn()) core::placa()->enviar(ser, "STOP");
}

// With A and B listed, B remembered and A selected, a chooser that had entries keeps A, and A
// becomes the remembered port. The same call with habia_entradas false picks B. If only C is
// remembered, neither of the first two cases matches and A, the first, is taken.
AccionesMiniVentana::EleccionPuertos AccionesMiniVentana::elegir_puertos(const std::string& actual,
                                                                         bool habia_entradas) {
  EleccionPuertos e;
  for (const auto& [dispositivo, descripcion] : listar_puertos_disponibles()) e.nombres.push_back(dispositivo);
  // Guarantees at least one entry, which front() below relies on.
  if (e.nombres.empty()) e.nombres.emplace_back();
  auto esta = [&](const std::string& n) {
    for (const auto& x : e.nombres)
      if (x == n) return true;
    return false;
  };
  if (habia_entradas && esta(actual))
    e.elegido = actual;
  else if (esta(puerto_recordado_))
    e.elegido = puerto_recordado_;
  else
    e.elegido = e.nombres.front();
  puerto_elegido(e.elegido);
  return e;
}

void AccionesMiniVentana::puerto_elegido(const std::string& nombre) {
  // The empty name is the chooser's entry when no port is listed. Ignoring it keeps the remembered
  // port through a spell with the board unplugged.
  if (!nombre.empty()) puerto_recordado_ = nombre;
}

void AccionesMiniVentana::conectar(const std::string& nombre) {
  const std::string limpio = util::trim(nombre);
  if (limpio.empty()) return;
  // The name need not be in the list. Once remembered, a later refresh can select it when it is
  // listed and the current selection is not.
  puerto_recordado_ = limpio;
  port_queue_.put(limpio);
}

void AccionesMiniVentana::abrir(const std::filesystem::path& ruta, bool crear) {
  if (crear) {
    std::error_code ec;
    // The error_code form does not throw for a folder that cannot be made; the opener is still
    // tried.
    std::filesystem::create_directories(ruta, ec);
  }
  util::log("ℹ️ Abriendo " + ruta.string());
  // The opener may take a moment to answer: off the GUI thread.
  auto hilo = core::lanzar_hilo("abrir carpeta", [mostrar = salida_.desde_hilo, ruta](std::stop_token) {
    std::string error;
    if (platform::abrir_con_aplicacion_predeterminada(ruta, &error)) return;
    const std::string aviso = "No se pudo abrir " + ruta.string() + ": " + error;
    util::log("⚠️ " + aviso);
    mostrar(aviso);
  });
  // No thread was started, so this still runs on the GUI thread and the text can be shown
  // directly.
  if (!hilo) salida_.ahora("No se pudo abrir " + ruta.string() + ": KELO se está cerrando");
}

void AccionesMiniVentana::ver_registro() {
  const std::filesystem::path ruta = util::ruta_registro();
  if (ruta.empty()) {
    salida_.ahora("El registro de KELO está en el diario del sistema: journalctl --user -u kelo");
    return;
  }
  abrir(ruta);
}

void AccionesMiniVentana::reconstruir_documentos() {
  // Shown before the thread starts. The closing text is posted to the GUI thread, so it cannot be
  // overwritten by this one.
  salida_.ahora("Reconstruyendo documentos (RAG)... Puede tardar.");
  core::lanzar_hilo("reconstrucción de documentos", [mostrar = salida_.desde_hilo](std::stop_token) {
    std::string final;
    try {
      // A second press waits here on its own thread, leaving the window responsive, then does a
      // full rebuild of its own. The lock ends with the try block, before the result is shown.
      std::lock_guard<std::mutex> lk(g_reconstruccion);
      auto m = core::mantenimiento_indice();
      // If the reset throws, the reload is skipped and the message carries the reason.
      m->resetear_indice_documentos();
      m->recargar_rag_en_memoria();
      final = "Documentos reconstruidos.";
    } catch (const std::exception& e) {
      final = std::string("No se pudo actualizar documentos: ") + e.what();
    } catch (...) {
      final = "No se pudo actualizar documentos: error desconocido";
    }
    mostrar(final);
  });
}

void AccionesMiniVentana::fijar_salida_proceso(std::function<void(int)> salir) {
  // Setting an empty function brings back the orderly stop.
  std::lock_guard<std::mutex> lk(g_salida_m);
  g_salida = std::move(salir);
}

void AccionesMiniVentana::salir_proceso(int codigo) {
  std::function<void(int)> f;
  {
    std::lock_guard<std::mutex> lk(g_salida_m);
    // Copied so that the call below runs without the lock; a replacement that itself calls
    // fijar_salida_proceso would otherwise deadlock.
    f = g_salida;
  }
  if (f) {
    // The code reaches only the replacement; the orderly stop takes none.
    f(codigo);
    return;
  }
  // Only the two output streams: flushing every stream would wait for the lock of stdin,
  // which a console reader may hold. The orderly stop ends the process (status 0).
  std::fflush(stdout);
  std::fflush(stderr);
  core::pedir_parada();
}

// ---------------------------------------------------------------- the window's handlers

void KeloMiniWindow::fijar_salida_proceso(std::function<void(int)> salir) {
  AccionesMiniVentana::fijar_salida_proceso(std::move(salir));
}

AccionesMiniVentana::Salida KeloMiniWindow::_salida_acciones() {
  // The copy shares ownership, so a background thread can still call publicar after the window has
  // gone. The window pointer is used only inside the posted task, which the bridge drops once it
  // is closed.
  PuenteGuiPtr puente = puente_;
  return {[this](const std::string& t) { _aplicar_respuesta(t); },
          [puente, this](const std::string& t) { puente->publicar([this, t] { _aplicar_respuesta(t); }); }};
}

std::string KeloMiniWindow::_texto_entrada() const { return entrada_->text().toStdString(); }

void KeloMiniWindow::_enqueue_text(const std::string& modo) {
  // Text that was not sent stays in the entry.
  if (acciones_.enviar(_texto_entrada(), modo)) entrada_->clear();
}

void KeloMiniWindow::_on_send_general() { _enqueue_text(core::MODO_NORMAL); }
void KeloMiniWindow::_on_send_docs() { _enqueue_text(core::MODO_DOCS); }
void KeloMiniWindow::_on_enter_prompt() { _enqueue_text(core::MODO_DOCS); }

void KeloMiniWindow::_on_hotkey_general() {
  if (acciones_.tecla(_texto_entrada(), core::MODO_NORMAL)) entrada_->clear();
}

void KeloMiniWindow::_on_hotkey_docs() {
  if (acciones_.tecla(_texto_entrada(), core::MODO_DOCS)) entrada_->clear();
}

void KeloMiniWindow::_on_stop_kelo() { acciones_.interrumpir(); }

void KeloMiniWindow::_on_exit_kelo() {
  // Hidden first, so the window leaves the desktop while the stop is still under way.
  hide();
  AccionesMiniVentana::salir_proceso(0);
}

void KeloMiniWindow::_on_refresh_docs() { acciones_.reconstruir_documentos(); }

void KeloMiniWindow::_refrescar_puertos() {
  // The current text is read before clear() below wipes it.
  const auto e = acciones_.elegir_puertos(puertos_->currentText().toStdString(), puertos_->count() > 0);
  // Refilling emits selection signals: with A and B listed and B chosen, adding A to the emptied
  // box makes A current for a moment. Blocked, that passing selection reaches no listener.
  const QSignalBlocker bloqueo(puertos_);
  puertos_->clear();
  for (const auto& x : e.nombres) puertos_->addItem(QString::fromStdString(x));
  puertos_->setCurrentText(QString::fromStdString(e.elegido));
}

void KeloMiniWindow::_on_conectar() { acciones_.conectar(puertos_->currentText().toStdString()); }

void KeloMiniWindow::_abrir_con_aplicacion(const std::filesystem::path& ruta, bool crear) {
  acciones_.abrir(ruta, crear);
}

void KeloMiniWindow::_on_ver_registro() { acciones_.ver_registro(); }

// ---------------------------------------------------------------- secondary windows

void KeloMiniWindow::_open_config_window() {
  _abrir_una_vez<VentanaConfiguracion>(config_win_, this, [this](const std::string& t) { _aplicar_respuesta(t); });
}

void KeloMiniWindow::_open_mqtt_window() {
  _abrir_una_vez<VentanaMqtt>(mqtt_win_, this, [this](const std::string& t) { _aplicar_respuesta(t); });
}

void KeloMiniWindow::_open_conexiones_window() {
  if (conexiones_win_) {
    try {
      // window() gives the top-level window, the one the desktop can raise, even if the widget
      // sits inside another.
      conexiones_win_->window()->raise();
      conexiones_win_->window()->activateWindow();
    } catch (...) {
    }
    return;
  }
  try {
    // The last callback goes through the same opener as the main window's button, so an MQTT
    // window already open is raised, not doubled.
    conexiones_win_ = new ConexionesWindow(
        this, tema_principal(), [this] { conexiones_win_ = nullptr; }, [this] { _open_mqtt_window(); });
  } catch (const std::exception& e) {
    // A constructor that throws leaves nothing to point at; with the pointer null, the next press
    // tries again.
    conexiones_win_ = nullptr;
    _aplicar_respuesta(std::string("No se pudo abrir Conexiones: ") + e.what());
  }
}

}  // namespace kelo::window
