#pragma once
// The configuration window (OpenAI key and Telegram settings) and the MQTT window. Both
// read config.json when they open and write it whole on "Guardar".
#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;

namespace kelo::window {

// What both windows share: a window of its own over the main one, its entries found by
// their config.json key, "Guardar" and "Cancelar", and one notice when it closes.
class VentanaAjustes : public QWidget {
  Q_OBJECT

 public:
  QLineEdit* campo(const std::string& clave) const;
  virtual void guardar() = 0;
  void cancelar();

 protected:
  // `mostrar` shows a text in the main window's answer box; `al_cerrar` runs once when
  // the window closes, saved or not.
  VentanaAjustes(QWidget* parent, std::function<void(const std::string&)> mostrar, std::function<void()> al_cerrar,
                 const QString& nombre, const QString& titulo, int ancho, int alto);
  void closeEvent(QCloseEvent* ev) override;
  // Runs once when the window closes, right after `al_cerrar`.
  virtual void _al_cerrarse() {}

  std::function<void(const std::string&)> mostrar_;

 private:
  void _cerrar();

  std::function<void()> al_cerrar_;
  bool cerrada_ = false;
};

class VentanaConfiguracion : public VentanaAjustes {
  Q_OBJECT

 public:
  VentanaConfiguracion(QWidget* parent, std::function<void(const std::string&)> mostrar,
                       std::function<void()> al_cerrar);

  // Writes config.json and applies the Telegram settings; a key typed in is checked with
  // one request on a thread of its own and, unless it is rejected, used from the next
  // request on. The main window says at once that the key is being checked, then how
  // the check went.
  void guardar() override;

 protected:
  // Releases a start-up waiting for the user to finish with the configuration.
  void _al_cerrarse() override;

 private:
  void _comprobar_clave(const std::string& key);

  QLineEdit* key_ = nullptr;
  QLineEdit* token_ = nullptr;
  QLineEdit* chat_id_ = nullptr;
  QLineEdit* allowed_ = nullptr;
  QLineEdit* name_map_ = nullptr;
};

class VentanaMqtt : public VentanaAjustes {
  Q_OBJECT

 public:
  VentanaMqtt(QWidget* parent, std::function<void(const std::string&)> mostrar, std::function<void()> al_cerrar);

  QCheckBox* activo() const { return activo_; }
  // Writes the MQTT settings into config.json and has the running bridge take them at
  // once; the main window says they were saved.
  void guardar() override;

 private:
  QCheckBox* activo_ = nullptr;
  QLineEdit* broker_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* pass_ = nullptr;
  QLineEdit* topic_ = nullptr;
};

}  // namespace kelo::window
