#pragma once
// The configuration window (OpenAI key and Telegram settings) and the MQTT window. Both
// read config.json when they open and write it whole on "Guardar".
#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;

namespace kelo::window {

class VentanaConfiguracion : public QWidget {
  Q_OBJECT

 public:
  // `mostrar` shows a text in the main window's answer box; `al_cerrar` runs once when
  // the window closes, saved or not.
  VentanaConfiguracion(QWidget* parent, std::function<void(const std::string&)> mostrar,
                       std::function<void()> al_cerrar);

  QLineEdit* campo(const std::string& clave) const;
  // Writes config.json and applies the Telegram settings; a key typed in is checked with
  // one request on a thread of its own and, unless it is rejected, used from the next
  // request on. The main window says at once that the key is being checked, then how
  // the check went.
  void guardar();
  void cancelar();

 protected:
  void closeEvent(QCloseEvent* ev) override;

 private:
  void _cerrar();
  void _comprobar_clave(const std::string& key);

  std::function<void(const std::string&)> mostrar_;
  std::function<void()> al_cerrar_;
  bool cerrada_ = false;
  QLineEdit* key_ = nullptr;
  QLineEdit* token_ = nullptr;
  QLineEdit* chat_id_ = nullptr;
  QLineEdit* allowed_ = nullptr;
  QLineEdit* name_map_ = nullptr;
};

class VentanaMqtt : public QWidget {
  Q_OBJECT

 public:
  VentanaMqtt(QWidget* parent, std::function<void(const std::string&)> mostrar, std::function<void()> al_cerrar);

  QCheckBox* activo() const { return activo_; }
  QLineEdit* campo(const std::string& clave) const;
  // Writes the MQTT settings into config.json and has the running bridge take them at
  // once; the main window says they were saved.
  void guardar();
  void cancelar();

 protected:
  void closeEvent(QCloseEvent* ev) override;

 private:
  void _cerrar();

  std::function<void(const std::string&)> mostrar_;
  std::function<void()> al_cerrar_;
  bool cerrada_ = false;
  QCheckBox* activo_ = nullptr;
  QLineEdit* broker_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* pass_ = nullptr;
  QLineEdit* topic_ = nullptr;
};

}  // namespace kelo::window
