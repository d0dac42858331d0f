#pragma once
// The connections window: lists the Wi-Fi devices of the last ARP scan and the saved
// ones, lets the user scan, add a device by address, listen for announce datagrams, name
// each device and its channels, and save the registry.
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelo/window/puente_gui.h"
#include "kelo/window/tema.h"
#include "util/json_archivo.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace kelo::window {

class ConexionesWindow : public QWidget {
  Q_OBJECT

 public:
  // The UDP port on which devices announce themselves.
  static constexpr int kPuertoAnuncios = 30303;

  struct Escaneado {
    std::string ip, mac, estado;
  };
  struct Fila {
    std::string ip, mac, key, estado, source;  // source: "scan" or "saved"
  };

  // Builds and shows the window and starts the listener. `on_close` runs when it
  // closes; `on_mqtt_config` is the "MQTT" button's action (the button is disabled
  // without it).
  ConexionesWindow(QWidget* parent, const Tema& theme, std::function<void()> on_close = {},
                   std::function<void()> on_mqtt_config = {});
  ~ConexionesWindow() override;

  // Handlers (GUI thread).
  void _on_scan();
  void _on_add_ip();
  void _on_save();
  void _on_toggle_listener();
  void _on_close();

  // What the window holds (GUI thread; used by the tests).
  const std::vector<Fila>& filas() const { return filas_; }
  QString texto_estado() const;
  const util::json& registro() const { return registro_; }
  bool escaneando() const { return escaneando_; }
  bool escuchando() const;
  QLineEdit* entrada_nombre(const std::string& key) const;
  QLineEdit* entrada_canales(const std::string& key) const;
  QLineEdit* entrada_ip() const { return ip_manual_; }
  QCheckBox* casilla_guardados() const { return mostrar_guardados_; }
  QCheckBox* casilla_escuchar() const { return escuchar_; }
  QString etiqueta_fila(const std::string& key) const;

 protected:
  void closeEvent(QCloseEvent* ev) override;

 private:
  void _construir();
  void _fijar_estado(const QString& texto);
  void _construir_filas();
  void _redibujar();
  void _guardar_registro_desde_filas();
  void _actualizar_registro_desde_ip(const std::string& ip, const std::string& nombre, const std::string& mac);
  void _al_anuncio(const std::string& ip, const std::string& nombre, const std::string& mac);
  void _al_escaneo(std::vector<Escaneado> resultado);
  void _iniciar_escucha();
  void _detener_escucha();

  Tema tema_;
  std::function<void()> on_close_;
  std::function<void()> on_mqtt_config_;
  PuenteGuiPtr puente_;
  bool cerrada_ = false;

  util::json registro_;
  std::vector<Escaneado> ultimo_escaneo_;
  std::vector<Fila> filas_;
  std::map<std::string, QString> nombres_;  // per device key, kept while the window is open
  std::map<std::string, QString> canales_;
  struct WidgetsFila {
    QLabel* etiqueta;
    QLineEdit* nombre;
    QLineEdit* canales;
  };
  std::map<std::string, WidgetsFila> widgets_fila_;  // the rows drawn now
  bool escaneando_ = false;

  // Listener thread state, shared with the thread.
  std::shared_ptr<std::atomic<bool>> parar_escucha_;
  std::shared_ptr<std::atomic<bool>> escucha_viva_;

  QLabel* estado_ = nullptr;
  QLineEdit* ip_manual_ = nullptr;
  QCheckBox* mostrar_guardados_ = nullptr;
  QCheckBox* escuchar_ = nullptr;
  QPushButton* boton_mqtt_ = nullptr;
  QScrollArea* lista_ = nullptr;
  QWidget* contenido_ = nullptr;
  QGridLayout* rejilla_ = nullptr;
};

}  // namespace kelo::window
