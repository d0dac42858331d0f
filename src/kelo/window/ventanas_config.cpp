/*
 * Builds two fixed-size settings windows from the stored configuration and writes the edited
 * values back. Each constructor loads the configuration once, names its entries after their keys,
 * stacks them in a vertical layout and shows itself, so creating the object is enough to open it.
 * Saving hands one set of changes to core::guardar_ajustes, sends a sentence to the callback and
 * closes; cancelling only closes. Both ways end in the base class's close event, which runs the
 * closing notices once. The OpenAI key check can outlast the window, so it works on copies instead
 * of on the window.
 */
#include "kelo/window/ventanas_config.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/ajustes.h"
#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/core/servicios.h"
#include "kelo/window/puente_gui.h"
#include "kelo/window/tema.h"
#include "util/http.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::window {

namespace {

// Colours of the configuration window.
constexpr const char* kCfgBg = "#1b2335";
constexpr const char* kCfgFg = "#e6e6e6";
constexpr const char* kCfgMuted = "#b9c0cc";
constexpr const char* kCfgInputBg = "#242b3d";
constexpr const char* kCfgButtonBg = "#2f6fd6";
constexpr const char* kCfgButtonFg = "#f2f2f2";

// The secondary ("Cancelar") button colours of both windows.
constexpr const char* kCancelarBg = "#3a455a";
constexpr const char* kCancelarPulsado = "#4a5770";

std::string _texto(const QLineEdit* e) { return e->text().toStdString(); }
// Blanks at both ends go, so an entry holding only blanks counts as empty in the tests of
// guardar().
std::string _recortado(const QLineEdit* e) { return util::trim(_texto(e)); }

// Colours the window through its palette; a style sheet set on the window would cascade to its
// labels, entries and buttons.
void _fondo(QWidget* w, const QString& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, QColor::fromString(color));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// The label starts without a parent; _fila() puts it in the window's layout, which makes the
// window its owner.
QLabel* _etiqueta(const QString& texto, const QString& color, const QString& fondo) {
  auto* l = new QLabel(texto);
  l->setFont(fuente(10));
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  l->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }").arg(color, fondo));
  return l;
}

// An entry named after its config.json key.
QLineEdit* _entrada(const char* clave, const QString& valor, const QString& fondo, const QString& texto, bool oculta) {
  auto* e = new QLineEdit(valor);
  // campo() finds the entry by this object name, so it must stay equal to the key.
  e->setObjectName(QString::fromLatin1(clave));
  e->setFont(fuente(10));
  QString estilo = estilo_entrada(fondo, texto, color_de(tema_principal(), "accent", "#2d7ff9"), QStringLiteral("3px"));
  if (oculta) {
    // The echo mode changes only what is drawn: text() still returns the real value, which is what
    // gets stored.
    e->setEchoMode(QLineEdit::Password);
    // Every character is shown as "*".
    estilo += QStringLiteral(" QLineEdit { lineedit-password-character: 42; }");
  }
  e->setStyleSheet(estilo);
  return e;
}

// Adds a label and its entry to `capa` with the given space above the label.
void _fila(QVBoxLayout* capa, QLabel* etiqueta, QLineEdit* entrada, int arriba) {
  // Both windows set the layout's own spacing to 0, so the gaps are exactly `arriba` above the
  // label and 2 px below it.
  capa->addSpacing(arriba);
  capa->addWidget(etiqueta);
  capa->addSpacing(2);
  capa->addWidget(entrada);
}

// The "Guardar" / "Cancelar" row, 14 px above and below, 6 px apart.
void _botones(QVBoxLayout* capa, QWidget* dueno, const QString& guardar_bg, const QString& guardar_fg,
              const QString& guardar_pulsado, std::function<void()> guardar, std::function<void()> cancelar) {
  auto* fila = new QHBoxLayout();
  fila->setSpacing(6);
  // This stretch and the one after the buttons share the free width equally, which keeps the pair
  // centred.
  fila->addStretch(1);
  auto* b_guardar = new QPushButton(QStringLiteral("Guardar"), dueno);
  b_guardar->setObjectName(QStringLiteral("guardar"));
  b_guardar->setFont(fuente(10));
  b_guardar->setStyleSheet(estilo_boton(guardar_bg, guardar_fg, guardar_pulsado));
  auto* b_cancelar = new QPushButton(QStringLiteral("Cancelar"), dueno);
  b_cancelar->setObjectName(QStringLiteral("cancelar"));
  b_cancelar->setFont(fuente(10));
  b_cancelar->setStyleSheet(estilo_boton(kCancelarBg, guardar_fg, kCancelarPulsado));
  fila->addWidget(b_guardar);
  fila->addWidget(b_cancelar);
  fila->addStretch(1);
  capa->addSpacing(14);
  capa->addLayout(fila);
  capa->addSpacing(14);
  // `dueno` is the context of both connections: they end with the window, so callbacks that
  // captured its `this` cannot run after it is gone.
  QObject::connect(b_guardar, &QPushButton::clicked, dueno, [g = std::move(guardar)] { g(); });
  QObject::connect(b_cancelar, &QPushButton::clicked, dueno, [c = std::move(cancelar)] { c(); });
}

}  // namespace

// ---------------------------------------------------------------- what both windows share

VentanaAjustes::VentanaAjustes(QWidget* parent, std::function<void(const std::string&)> mostrar,
                               std::function<void()> al_cerrar, const QString& nombre, const QString& titulo, int ancho,
                               int alto)
    : QWidget(parent, Qt::Window), mostrar_(std::move(mostrar)), al_cerrar_(std::move(al_cerrar)) {
  // Qt deletes the window after an accepted close, so it must be created with new, and pointers to
  // it must not be used afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(nombre);
  setWindowTitle(titulo);
  // The user cannot resize the window, so an added row has to fit within `alto` or the size must
  // grow with it.
  setFixedSize(ancho, alto);
}

QLineEdit* VentanaAjustes::campo(const std::string& clave) const {
  // Gives null for an unknown key, and also for MQTT_ENABLED, whose widget is a check box and not
  // a QLineEdit.
  return findChild<QLineEdit*>(QString::fromStdString(clave));
}

void VentanaAjustes::cancelar() { close(); }

// Saving, cancelling and the window's own close button all arrive here, so the notices need no
// call of their own in guardar() or cancelar().
void VentanaAjustes::closeEvent(QCloseEvent* ev) {
  _cerrar();
  ev->accept();
}

void VentanaAjustes::_cerrar() {
  if (cerrada_) return;
  // Set before the callbacks run, so that one that closes the window again does not start a second
  // round.
  cerrada_ = true;
  if (al_cerrar_) al_cerrar_();
  _al_cerrarse();
}

// ---------------------------------------------------------------- configuration window

VentanaConfiguracion::VentanaConfiguracion(QWidget* parent, std::function<void(const std::string&)> mostrar,
                                           std::function<void()> al_cerrar)
    : VentanaAjustes(parent, std::move(mostrar), std::move(al_cerrar), QStringLiteral("ventana_configuracion"),
                     QStringLiteral("Configuracion"), 520, 520) {
  const QString bg = kCfgBg, fg = kCfgFg, muted = kCfgMuted, input = kCfgInputBg;
  _fondo(this, bg);

  namespace aj = core::ajustes;
  // One reading fills all the entries. guardar() writes all five back, so a value changed
  // elsewhere while the window is open is replaced by the one shown here.
  const util::json cfg = core::cargar_config();
  auto valor = [&](const core::AjusteBase& a) { return QString::fromStdString(a.texto_de(cfg)); };

  auto* capa = new QVBoxLayout(this);
  capa->setContentsMargins(12, 0, 12, 0);
  capa->setSpacing(0);
  auto entrada = [&](const core::AjusteBase& a, bool oculta) {
    return _entrada(a.clave().c_str(), valor(a), input, fg, oculta);
  };
  key_ = entrada(aj::OPENAI_API_KEY, true);
  token_ = entrada(aj::TELEGRAM_TOKEN, true);
  chat_id_ = entrada(aj::TELEGRAM_CHAT_ID, false);
  allowed_ = entrada(aj::TELEGRAM_ALLOWED_CHAT_IDS, false);
  name_map_ = entrada(aj::TELEGRAM_NAME_MAP, false);
  _fila(capa, _etiqueta(QStringLiteral("OPENAI_API_KEY:"), muted, bg), key_, 12);
  _fila(capa, _etiqueta(QStringLiteral("TELEGRAM_TOKEN:"), muted, bg), token_, 10);
  _fila(capa, _etiqueta(QStringLiteral("TELEGRAM_CHAT_ID:"), muted, bg), chat_id_, 10);
  _fila(capa, _etiqueta(QStringLiteral("TELEGRAM_ALLOWED_CHAT_IDS:"), muted, bg), allowed_, 10);
  _fila(capa, _etiqueta(QStringLiteral("TELEGRAM_NAME_MAP (nombre=id, ...):"), muted, bg), name_map_, 10);
  _botones(
      capa, this, kCfgButtonBg, kCfgButtonFg, QStringLiteral("#2d7ff9"), [this] { guardar(); }, [this] { cancelar(); });
  capa->addStretch(1);
  // The window is not shown yet; Qt remembers the choice and gives this entry the focus when the
  // window becomes active.
  key_->setFocus();
  show();
}

void VentanaConfiguracion::guardar() {
  const std::string key = _recortado(key_);
  const std::string token = _recortado(token_);
  const std::string chat = _recortado(chat_id_);
  std::string allowed = _recortado(allowed_);
  const std::string name_map = _recortado(name_map_);
  // With chat "123" and a blank allowed list, the list is stored as "123". A list that was typed
  // in is kept as it is, and with both blank it stays blank.
  if (!chat.empty() && allowed.empty()) allowed = chat;

  // The running Telegram settings follow what this save changes.
  namespace aj = core::ajustes;
  // The five values travel in one Cambios object, so they are saved by a single call and not key
  // by key.
  core::guardar_ajustes(core::Cambios()
                            .poner(aj::OPENAI_API_KEY, key)
                            .poner(aj::TELEGRAM_TOKEN, token)
                            .poner(aj::TELEGRAM_CHAT_ID, chat)
                            .poner(aj::TELEGRAM_ALLOWED_CHAT_IDS, allowed)
                            .poner(aj::TELEGRAM_NAME_MAP, name_map));
  // Without a key there is nothing to check, so this path only reports the save and starts no
  // thread.
  if (key.empty()) {
    if (mostrar_) mostrar_("Configuracion guardada. Reinicia KELO para aplicar cambios en API/Telegram.");
  } else {
    // The key is registered before the check starts, so this has been done by the time the other
    // thread uses it.
    util::registrar_secreto(key);
    if (mostrar_) mostrar_("Configuracion guardada. Comprobando la clave de OpenAI...");
    _comprobar_clave(key);
  }
  // Closing does not wait for the check, whose result arrives later through the bridge.
  close();
}

// The check is a network request: it runs on a thread of its own, and its sentence goes
// to the owner of this window (which outlives it) through the GUI thread.
void VentanaConfiguracion::_comprobar_clave(const std::string& key) {
  // The owner is the parent or, without one, the application object. The window itself would not
  // do, as it is deleted soon after guardar() closes it.
  QObject* dueno =
      parentWidget() ? static_cast<QObject*>(parentWidget()) : static_cast<QObject*>(QCoreApplication::instance());
  // Shared between the handler below and the thread, since either of them may be the last to need
  // it.
  auto puente = std::make_shared<PuenteGui>(dueno);
  QObject::connect(dueno, &QObject::destroyed, [puente] { puente->cerrar(); });
  // Everything is captured by copy and `this` is left out, because the window may be gone before
  // the request ends.
  core::lanzar_hilo("comprobación de la clave de OpenAI", [key, puente, mostrar = mostrar_](std::stop_token) {
    std::string frase = conversation::probar_y_usar_clave(key);
    puente->publicar([mostrar, frase] {
      if (mostrar) mostrar(frase);
    });
  });
}

// Runs for a save and for a cancel alike, so whoever waits on the event goes on even when nothing
// was stored.
void VentanaConfiguracion::_al_cerrarse() { core::config_done_event.set(); }

// ---------------------------------------------------------------- MQTT window

VentanaMqtt::VentanaMqtt(QWidget* parent, std::function<void(const std::string&)> mostrar,
                         std::function<void()> al_cerrar)
    : VentanaAjustes(parent, std::move(mostrar), std::move(al_cerrar), QStringLiteral("ventana_mqtt"),
                     QStringLiteral("MQTT / Home Assistant"), 420, 420) {
  const Tema& t = tema_principal();
  // The second colour in each call is used only when the theme lacks that role.
  const QString bg = color_de(t, "bg", "#1e1f22"), text = color_de(t, "text", "#e6e6e6"),
                muted = color_de(t, "muted", "#b8bcc6"), input = color_de(t, "input_bg", "#2b2f36");
  _fondo(this, bg);

  namespace aj = core::ajustes;
  const util::json cfg = core::cargar_config();
  // The stored text (the key's default when it is missing).
  auto texto = [&](const core::AjusteBase& a) { return QString::fromStdString(a.texto_de(cfg)); };

  auto* capa = new QVBoxLayout(this);
  capa->setContentsMargins(12, 0, 12, 0);
  capa->setSpacing(0);

  activo_ = new QCheckBox(QStringLiteral("MQTT activo"));
  activo_->setObjectName(QStringLiteral("MQTT_ENABLED"));
  activo_->setFont(fuente(10));
  // The box is drawn by the platform's style, with its tick, in the entry colour.
  activo_->setStyleSheet(QStringLiteral("QCheckBox { color: %1; background-color: %2; }").arg(text, bg));
  {
    QPalette p = activo_->palette();
    p.setColor(QPalette::Base, QColor::fromString(input));
    p.setColor(QPalette::Text, QColor::fromString(text));
    p.setColor(QPalette::Window, QColor::fromString(bg));
    activo_->setPalette(p);
  }
  // Read through the setting's typed accessor, because the check box needs a bool and not the
  // stored text.
  activo_->setChecked(aj::MQTT_ENABLED.de(cfg));
  capa->addSpacing(10);
  capa->addWidget(activo_);
  capa->addSpacing(2);

  auto entrada = [&](const core::AjusteBase& a, bool oculta) {
    return _entrada(a.clave().c_str(), texto(a), input, text, oculta);
  };
  broker_ = entrada(aj::MQTT_BROKER, false);
  port_ = entrada(aj::MQTT_PORT, false);
  user_ = entrada(aj::MQTT_USER, false);
  pass_ = entrada(aj::MQTT_PASS, true);
  topic_ = entrada(aj::MQTT_BASE_TOPIC, false);
  _fila(capa, _etiqueta(QStringLiteral("MQTT_BROKER (IP o host):"), muted, bg), broker_, 10);
  _fila(capa, _etiqueta(QStringLiteral("MQTT_PORT:"), muted, bg), port_, 10);
  _fila(capa, _etiqueta(QStringLiteral("MQTT_USER:"), muted, bg), user_, 10);
  _fila(capa, _etiqueta(QStringLiteral("MQTT_PASS:"), muted, bg), pass_, 10);
  _fila(capa, _etiqueta(QStringLiteral("MQTT_BASE_TOPIC:"), muted, bg), topic_, 10);
  _botones(
      capa, this, color_de(t, "button_bg", "#2d7ff9"), color_de(t, "button_fg", "#f2f2f2"),
      color_de(t, "accent", "#2d7ff9"), [this] { guardar(); }, [this] { cancelar(); });
  capa->addStretch(1);
  broker_->setFocus();
  show();
}

// The switch and the five texts go out in one call. Fields the user left alone are written too,
// with the values loaded when the window opened.
void VentanaMqtt::guardar() {
  namespace aj = core::ajustes;
  // The running bridge follows what this save changes (it connects on its own thread).
  core::guardar_ajustes(core::Cambios()
                            .poner(aj::MQTT_ENABLED, activo_->isChecked())
                            .poner(aj::MQTT_BROKER, _recortado(broker_))
                            .poner(aj::MQTT_PORT, _recortado(port_))  // empty: the default
                            .poner(aj::MQTT_USER, _recortado(user_))
                            // exactly as typed: blanks may be part of a password
                            .poner(aj::MQTT_PASS, _texto(pass_))
                            .poner(aj::MQTT_BASE_TOPIC, _recortado(topic_)));
  if (mostrar_) mostrar_("Configuracion MQTT guardada.");
  close();
}

}  // namespace kelo::window
