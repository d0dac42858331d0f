#pragma once
// The assistant's desktop window: status icon and light bar, the last answer, a text
// entry with its send buttons, the port chooser, and the openers of the configuration,
// MQTT and connections windows. It lives on the GUI thread; other threads reach it only
// through set_status, set_response and show_window.
//
// kelo_mini_window.cpp builds the view (one piece per area) and shows the status and the
// answer; what the buttons do is in kelo_mini_window_acciones.* (AccionesMiniVentana and
// the handlers that hand it the widgets' texts).
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "kelo/core/estado.h"
#include "kelo/window/kelo_mini_window_acciones.h"
#include "kelo/window/puente_gui.h"
#include "util/sync.h"

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace kelo::window {

class BarraLuz;

class KeloMiniWindow : public QWidget {
  Q_OBJECT

 public:
  using ColaEntrada = util::ColaSegura<core::Peticion>;
  using ColaPuertos = util::ColaSegura<std::string>;

  KeloMiniWindow(ColaEntrada& input_queue, ColaPuertos& port_queue, const std::string& initial_port = "",
                 bool open_config_on_start = false);
  ~KeloMiniWindow() override;

  // Callable from any thread: each posts its work to the GUI thread and returns at once.
  void set_status(const std::string& estado, const std::string& detalle = "");
  void set_response(const std::string& texto);
  void show_window();

  // Whether the window is the active one of the desktop (readable from any thread): the
  // global F8/F9 then act as the window's own keys.
  bool activa() const { return activa_.load(); }

  // Posts any task to the GUI thread (any thread); false when the window is gone.
  bool ejecutar_en_gui(std::function<void()> tarea) { return puente_->publicar(std::move(tarea)); }

  // Runs the event loop until the application quits (GUI thread only).
  int mainloop();

  // Openers of the secondary windows (GUI thread).
  void _open_config_window();
  void _open_mqtt_window();
  void _open_conexiones_window();

  // Event handlers (GUI thread).
  void _on_send_general();
  void _on_send_docs();
  void _on_enter_prompt();
  void _on_hotkey_general();
  void _on_hotkey_docs();
  void _on_stop_kelo();
  void _on_exit_kelo();
  void _on_refresh_docs();
  void _refrescar_puertos();
  void _on_conectar();
  // "Abrir carpeta de datos", "Abrir documentos", "Abrir música": the folder (made first
  // when `crear`) in the desktop's file manager; "Ver registro": the log file in the
  // desktop's viewer, or where the journal keeps it. A failure is told in the answer box.
  void _abrir_con_aplicacion(const std::filesystem::path& ruta, bool crear = false);
  void _on_ver_registro();

  // What the window shows (GUI thread; used by the tests).
  std::string icono_mostrado() const { return icono_actual_; }
  QString texto_estado() const;
  QString texto_respuesta() const;
  BarraLuz* barra() const { return barra_; }
  bool barra_activa() const { return barra_activa_; }
  const std::string& palabra_barra() const { return palabra_barra_; }
  bool barra_programada() const;
  int intervalo_barra_ms() const;
  int posicion_barra() const { return pos_; }
  bool icono_animado() const;
  const std::string& puerto_recordado() const { return acciones_.puerto_recordado(); }
  // Whether the light bar is in its own row under the title (a narrow window).
  bool barra_bajo_titulo() const;
  QWidget* ventana_config() const { return config_win_; }
  QWidget* ventana_mqtt() const { return mqtt_win_; }
  QWidget* ventana_conexiones() const { return conexiones_win_; }
  const QImage& icono_estado(const std::string& nombre) const { return iconos_.at(nombre); }
  QLabel* imagen_cerebro() const { return imagen_; }

  // Keeping every n-th pixel in each direction.
  static QImage _submuestrear(const QImage& img, int n);
  // n = lado / limite rounded to the nearest integer (a half to the even one), at least 1.
  static int _factor_submuestreo(int lado, int limite);

  // How "Cerrar KELO" ends the process: the orderly stop, unless tests replace it.
  static void fijar_salida_proceso(std::function<void(int)> salir);

 protected:
  void closeEvent(QCloseEvent* ev) override;
  void keyPressEvent(QKeyEvent* ev) override;
  void resizeEvent(QResizeEvent* ev) override;
  void changeEvent(QEvent* ev) override;

 private:
  // The view, one piece per area, top to bottom.
  void _construir();
  void _construir_ventana();
  void _construir_barra_superior(QVBoxLayout* raiz);
  void _construir_titulo_y_barra(QVBoxLayout* cabecera);
  QGridLayout* _construir_abridores();
  void _construir_estado(QVBoxLayout* raiz);
  void _construir_respuesta(QVBoxLayout* raiz);
  void _construir_entrada(QVBoxLayout* raiz);
  void _construir_puertos(QVBoxLayout* raiz);
  void _construir_carpetas(QVBoxLayout* raiz);
  void _construir_botones(QVBoxLayout* raiz);
  void _crear_temporizadores();
  void _crear_iconos();
  void _cargar_imagenes();
  void _aplicar_estado(const std::string& estado, const std::string& detalle);
  void _mostrar_icono(const std::string& nombre);
  void _detener_anim_icono();
  void _paso_anim_icono();
  void _iniciar_barra(const std::string& palabra);
  void _detener_barra(const std::string& palabra);
  void _frame_barra();
  void _aplicar_respuesta(const std::string& texto);
  void _al_cambiar_foco(QWidget* ahora);
  void _colocar_barra();

  // The bond with the actions (kelo_mini_window_acciones.cpp).
  AccionesMiniVentana::Salida _salida_acciones();
  std::string _texto_entrada() const;
  void _enqueue_text(const std::string& modo);

  std::atomic<bool> activa_{false};
  QMetaObject::Connection foco_;
  PuenteGuiPtr puente_;
  AccionesMiniVentana acciones_;  // after puente_: its texts reach the window through it

  QPointer<QWidget> config_win_;
  QPointer<QWidget> mqtt_win_;
  QPointer<QWidget> conexiones_win_;

  std::map<std::string, QImage> iconos_;
  std::string icono_actual_;
  QLabel* icono_ = nullptr;
  QLabel* estado_ = nullptr;
  QTimer* timer_icono_ = nullptr;
  bool anim_icono_ = false;
  int fase_icono_ = 0;

  BarraLuz* barra_ = nullptr;
  QTimer* timer_barra_ = nullptr;
  bool barra_activa_ = false;
  int pos_ = 0;
  int dir_ = 1;
  std::string palabra_barra_;

  QLabel* imagen_ = nullptr;
  QLabel* titulo_ = nullptr;
  QHBoxLayout* fila_titulo_ = nullptr;
  QHBoxLayout* fila_barra_ = nullptr;
  QLayout* rejilla_ = nullptr;
  QPlainTextEdit* respuesta_ = nullptr;
  QLineEdit* entrada_ = nullptr;
  QComboBox* puertos_ = nullptr;
};

}  // namespace kelo::window
