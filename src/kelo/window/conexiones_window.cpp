/*
 * Lists network devices in an editable table and keeps their names and channels in a JSON
 * registry. Rows are derived from the last scan plus the registry, while typed text lives in
 * nombres_ and canales_ under the row's key, so it survives every rebuild of the table. Scanning
 * and listening for announces run on background threads, which leave the widgets alone and pass
 * their results back through puente_. Saving goes the other way, from the rows and the two text
 * maps into the registry and then to storage; closing the window saves too.
 */
#include "kelo/window/conexiones_window.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <set>
#include <stop_token>

#include "kelo/core/servicios.h"
#include "util/texto.h"
#include "wifi_conexiones/dispositivos.h"

namespace kelo::window {

namespace wc = kelo::wifi_conexiones;

namespace {

constexpr const char* kSecundarioBg = "#3a455a";
constexpr const char* kSecundarioPulsado = "#4a5770";
// The header holds seven controls in a narrow window: compact buttons.
const QString kRelleno = QStringLiteral("3px 7px");

QString _q(const std::string& s) { return QString::fromStdString(s); }

// A missing key, a value that is not text or an entry that is not an object all read as "", so
// callers need no checks of their own before using a registry entry.
std::string _json_texto(const util::json& obj, const char* clave) {
  if (!obj.is_object() || !obj.contains(clave) || !obj[clave].is_string()) return "";
  return obj[clave].get<std::string>();
}

// Repairs the shape in place: a registry or "devices" value of the wrong type is replaced by an
// empty object, so callers can index the result directly. The reference points into `registro`, so
// changes made through it are changes to the registry.
util::json& _dispositivos(util::json& registro) {
  if (!registro.is_object()) registro = util::json::object();
  if (!registro.contains("devices") || !registro["devices"].is_object()) registro["devices"] = util::json::object();
  return registro["devices"];
}

// The listen loop: announce datagrams on UDP port 30303 until `parar` is set or the
// program stops.
void _escuchar(const std::stop_token& parada, std::shared_ptr<std::atomic<bool>> parar,
               std::shared_ptr<std::atomic<bool>> viva, PuenteGuiPtr puente,
               std::function<void(std::string, std::string, std::string)> al_anuncio, std::function<void()> al_fallo) {
  // Clears the liveness flag on every way out of the function, the early returns included. It
  // holds its own shared pointer, so the flag still exists when the window is destroyed before the
  // thread ends.
  struct Fin {
    std::shared_ptr<std::atomic<bool>> v;
    ~Fin() { *v = false; }
  } fin{viva};

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    puente->publicar(al_fallo);
    return;
  }
  // Lets a new listener bind the port while an earlier one, told to stop, still has its socket
  // open. Without it, unticking and quickly ticking the box again could fail at bind.
  int uno = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof(uno));
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_ANY);
  dir.sin_port = htons(ConexionesWindow::kPuertoAnuncios);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&dir), sizeof(dir)) != 0) {
    ::close(fd);
    puente->publicar(al_fallo);
    return;
  }
  // Half a second (500000 microseconds). On a quiet network recv would otherwise block for good
  // and the stop signals would not be looked at.
  timeval espera{0, 500000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof(espera));
  char buf[512];
  while (!parar->load() && !parada.stop_requested()) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0) {
      // A timeout or an interrupted call just goes round to the stop check in the loop condition;
      // another error ends the listener.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    // The stop flag may have been set while recv was waiting, and a datagram that arrives after
    // that is dropped instead of being reported.
    if (parar->load()) break;
    wc::Anuncio a = wc::_parse_announce(std::string_view(buf, static_cast<size_t>(n)));
    if (!a.valido()) continue;
    puente->publicar([al_anuncio, a] { al_anuncio(a.ip, a.name, a.mac); });
  }
  ::close(fd);
}

}  // namespace

ConexionesWindow::ConexionesWindow(QWidget* parent, const Tema& theme, std::function<void()> on_close,
                                   std::function<void()> on_mqtt_config)
    : QWidget(parent, Qt::Window),
      tema_(theme),
      on_close_(std::move(on_close)),
      on_mqtt_config_(std::move(on_mqtt_config)),
      puente_(std::make_shared<PuenteGui>(this)),
      parar_escucha_(std::make_shared<std::atomic<bool>>(false)),
      escucha_viva_(std::make_shared<std::atomic<bool>>(false)) {
  // Qt deletes the window once its close is accepted, so code that holds a pointer to it must let
  // go of it by the time on_close_ has been called.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("ventana_conexiones"));
  // Loaded before the first _redibujar, which takes the saved rows, names and channels from it.
  registro_ = wc::cargar_registro_dispositivos();
  _construir();
  _redibujar();
  show();
  // The listener check box starts ticked: its action runs once now.
  _on_toggle_listener();
}

// Also covers destruction without a close event, as when the parent is deleted. The bridge is
// closed first because the closures the threads publish capture this window; the threads hold
// their own shared pointers to the bridge and the flags, so they can end later than the window.
ConexionesWindow::~ConexionesWindow() {
  puente_->cerrar();
  parar_escucha_->store(true);
}

void ConexionesWindow::_construir() {
  registrar_sustitutos_fuente();
  const QString bg = color_de(tema_, "bg", "#1e1f22");
  const QString panel = color_de(tema_, "panel", "#24262b");
  const QString text = color_de(tema_, "text", "#e6e6e6");
  const QString muted = color_de(tema_, "muted", "#b8bcc6");
  const QString input_bg = color_de(tema_, "input_bg", "#2b2f36");
  const QString button_bg = color_de(tema_, "button_bg", "#2d7ff9");
  const QString button_fg = color_de(tema_, "button_fg", "#f2f2f2");
  const QString accent = color_de(tema_, "accent", "#2d7ff9");

  setWindowTitle(QStringLiteral("Conexiones WiFi"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromString(bg));
  setPalette(pal);
  setAutoFillBackground(true);
  // Every widget of this window: entries with a panel border that turns to the accent
  // colour with the focus, check boxes in the muted colour.
  setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; padding: 2px 4px; }"
                               "QLineEdit:focus { border: 1px solid %4; }"
                               "QCheckBox { color: %5; }"
                               "QScrollBar:vertical { background-color: %3; width: 12px; margin: 0; }"
                               "QScrollBar::handle:vertical { background-color: %6; min-height: 24px; }"
                               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                               "QLabel { color: %2; }")
                    .arg(input_bg, text, panel, accent, muted, QStringLiteral("#3a455a")));

  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(12, 10, 12, 10);
  raiz->setSpacing(6);

  // Header: the title on the left; from the right edge inwards "Escanear", "Guardar",
  // "Escuchar KELO", "MQTT", "Mostrar guardados".
  auto* cabecera = new QHBoxLayout();
  cabecera->setSpacing(4);
  auto* titulo = new QLabel(QStringLiteral("Conexiones WiFi"), this);
  titulo->setFont(fuente(14, true));
  cabecera->addWidget(titulo);
  cabecera->addStretch(1);
  mostrar_guardados_ = new QCheckBox(QStringLiteral("Mostrar guardados"), this);
  mostrar_guardados_->setObjectName(QStringLiteral("mostrar_guardados"));
  mostrar_guardados_->setFont(fuente(9));
  mostrar_guardados_->setChecked(true);
  boton_mqtt_ = new QPushButton(QStringLiteral("MQTT"), this);
  boton_mqtt_->setObjectName(QStringLiteral("boton_mqtt"));
  boton_mqtt_->setFont(fuente(10));
  boton_mqtt_->setStyleSheet(estilo_boton(kSecundarioBg, button_fg, kSecundarioPulsado, false, kRelleno));
  boton_mqtt_->setEnabled(static_cast<bool>(on_mqtt_config_));
  escuchar_ = new QCheckBox(QStringLiteral("Escuchar KELO"), this);
  escuchar_->setObjectName(QStringLiteral("escuchar_kelo"));
  escuchar_->setFont(fuente(9));
  escuchar_->setChecked(true);
  auto* b_guardar = new QPushButton(QStringLiteral("Guardar"), this);
  b_guardar->setObjectName(QStringLiteral("boton_guardar"));
  b_guardar->setFont(fuente(10));
  b_guardar->setStyleSheet(estilo_boton(kSecundarioBg, button_fg, kSecundarioPulsado, false, kRelleno));
  auto* b_escanear = new QPushButton(QStringLiteral("Escanear"), this);
  b_escanear->setObjectName(QStringLiteral("boton_escanear"));
  b_escanear->setFont(fuente(10));
  b_escanear->setStyleSheet(estilo_boton(button_bg, button_fg, accent, false, kRelleno));
  // Nothing in the header is ever cut short.
  for (QWidget* x :
       std::initializer_list<QWidget*>{titulo, mostrar_guardados_, boton_mqtt_, escuchar_, b_guardar, b_escanear})
    x->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  cabecera->addWidget(mostrar_guardados_);
  cabecera->addWidget(boton_mqtt_);
  cabecera->addWidget(escuchar_);
  cabecera->addWidget(b_guardar);
  cabecera->addWidget(b_escanear);
  raiz->addLayout(cabecera);

  estado_ = new QLabel(QStringLiteral("Listo para escanear."), this);
  estado_->setObjectName(QStringLiteral("estado"));
  estado_->setFont(fuente(9));
  estado_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(muted));
  raiz->addWidget(estado_);

  auto* manual = new QHBoxLayout();
  manual->setSpacing(6);
  auto* l_ip = new QLabel(QStringLiteral("IP manual:"), this);
  l_ip->setFont(fuente(10));
  l_ip->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(muted));
  ip_manual_ = new QLineEdit(this);
  ip_manual_->setObjectName(QStringLiteral("ip_manual"));
  ip_manual_->setFont(fuente(10));
  // Room for 18 digits plus 10 pixels; the longest dotted IPv4 address has 15 characters.
  ip_manual_->setFixedWidth(QFontMetrics(ip_manual_->font()).horizontalAdvance(QLatin1Char('0')) * 18 + 10);
  auto* b_agregar = new QPushButton(QStringLiteral("Agregar IP"), this);
  b_agregar->setObjectName(QStringLiteral("boton_agregar_ip"));
  b_agregar->setFont(fuente(10));
  b_agregar->setStyleSheet(estilo_boton(kSecundarioBg, button_fg, kSecundarioPulsado));
  manual->addWidget(l_ip);
  manual->addWidget(ip_manual_);
  manual->addWidget(b_agregar);
  manual->addStretch(1);
  raiz->addLayout(manual);

  lista_ = new QScrollArea(this);
  lista_->setObjectName(QStringLiteral("lista"));
  lista_->setWidgetResizable(true);
  lista_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lista_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lista_->setFrameShape(QFrame::NoFrame);
  lista_->setStyleSheet(QStringLiteral("QScrollArea { background-color: %1; }").arg(panel));
  // Created without a parent because setWidget below passes it to the scroll area, which then owns
  // it. Its layout has to be in place before that call.
  contenido_ = new QWidget();
  contenido_->setObjectName(QStringLiteral("contenido_lista"));
  QPalette pl = contenido_->palette();
  pl.setColor(QPalette::Window, QColor::fromString(panel));
  contenido_->setPalette(pl);
  contenido_->setAutoFillBackground(true);
  auto* vcont = new QVBoxLayout(contenido_);
  vcont->setContentsMargins(6, 6, 6, 6);
  rejilla_ = new QGridLayout();
  rejilla_->setHorizontalSpacing(8);
  rejilla_->setVerticalSpacing(4);
  rejilla_->setColumnStretch(1, 1);
  rejilla_->setColumnStretch(2, 1);
  vcont->addLayout(rejilla_);
  // Takes up the spare height, so that a few rows stay together at the top.
  vcont->addStretch(1);
  lista_->setWidget(contenido_);
  raiz->addWidget(lista_, 1);

  // 560 x 420, at least 520 x 360; wider only when the header's controls need more room
  // with the fonts of this desktop, so that none of them is cut short.
  const QSize necesario = raiz->minimumSize();
  setMinimumSize(std::max(520, necesario.width()), std::max(360, necesario.height()));
  resize(std::max(560, necesario.width()), std::max(420, necesario.height()));

  // Connected last, so that the setChecked calls above do not start a redraw or the listener while
  // the window is half built. This is also why the constructor has to run the listener's action
  // itself.
  connect(b_escanear, &QPushButton::clicked, this, [this] { _on_scan(); });
  connect(b_guardar, &QPushButton::clicked, this, [this] { _on_save(); });
  connect(b_agregar, &QPushButton::clicked, this, [this] { _on_add_ip(); });
  connect(boton_mqtt_, &QPushButton::clicked, this, [this] {
    if (on_mqtt_config_) on_mqtt_config_();
  });
  connect(mostrar_guardados_, &QCheckBox::toggled, this, [this](bool) { _redibujar(); });
  connect(escuchar_, &QCheckBox::toggled, this, [this](bool) { _on_toggle_listener(); });
}

void ConexionesWindow::_fijar_estado(const QString& texto) { estado_->setText(texto); }
QString ConexionesWindow::texto_estado() const { return estado_->text(); }

// ---------------------------------------------------------------- the list

void ConexionesWindow::_construir_filas() {
  filas_.clear();
  std::set<std::string> vistos;
  for (const auto& d : ultimo_escaneo_) {
    if (d.mac.empty() && d.ip.empty()) continue;
    // The MAC identifies a device when it is known, otherwise the IP does. A device scanned with a
    // MAC and saved under that MAC gives one row, of source "scan"; one saved under its IP alone
    // stays a separate "saved" row, because the keys differ.
    std::string key = !d.mac.empty() ? d.mac : d.ip;
    vistos.insert(key);
    filas_.push_back(Fila{d.ip, d.mac, key, d.estado, "scan"});
  }
  // Saved devices hidden this way are not in filas_, so a save leaves their registry entries as
  // they are.
  if (!mostrar_guardados_->isChecked()) return;
  const util::json& devs = _dispositivos(registro_);
  for (auto it = devs.begin(); it != devs.end(); ++it) {
    if (vistos.count(it.key())) continue;
    filas_.push_back(
        Fila{_json_texto(it.value(), "ip"), _json_texto(it.value(), "mac"), it.key(), "guardado", "saved"});
  }
}

void ConexionesWindow::_redibujar() {
  _construir_filas();
  // Remove the previous content.
  while (QLayoutItem* item = rejilla_->takeAt(0)) {
    // After takeAt the layout item belongs to this code, but the item does not own its widget, so
    // both are disposed of separately. Hiding takes the old widget off the screen at once, since
    // deleteLater waits for the event loop.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // The pointers in this map lead to the widgets just discarded. It is filled again below, one
  // entry per row key.
  widgets_fila_.clear();
  const QString muted = color_de(tema_, "muted", "#b8bcc6");
  int col = 0;
  for (const char* t : {"Dispositivo (IP / MAC)", "Nombre", "Canales (coma)"}) {
    auto* l = new QLabel(QString::fromUtf8(t), contenido_);
    l->setFont(fuente(9, true));
    l->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(muted));
    rejilla_->addWidget(l, 0, col++);
  }
  if (filas_.empty()) {
    auto* l = new QLabel(QStringLiteral("No hay dispositivos listados. Pulsa Escanear."), contenido_);
    l->setObjectName(QStringLiteral("sin_dispositivos"));
    l->setFont(fuente(10));
    rejilla_->addWidget(l, 1, 0, 1, 3);
    return;
  }
  int fila = 1;
  for (const Fila& f : filas_) {
    // The registry supplies the text only the first time a key is listed; after that the maps win,
    // so unsaved typing outlives a redraw or a hidden and reshown row. A later change to a
    // registry name is therefore not shown unless nombres_ is changed as well.
    if (!nombres_.count(f.key)) nombres_[f.key] = _q(wc::_nombre_guardado(registro_, f.ip, f.mac));
    if (!canales_.count(f.key)) canales_[f.key] = _q(util::unir(wc::_canales_guardados(registro_, f.ip, f.mac), ", "));
    QString texto =
        _q((f.ip.empty() ? std::string("sin IP") : f.ip) + "  |  " + (f.mac.empty() ? std::string("sin MAC") : f.mac));
    if (f.source == "saved") texto += QStringLiteral("  (guardado)");
    auto* l = new QLabel(texto, contenido_);
    l->setObjectName(_q("dispositivo:" + f.key));
    l->setFont(fuente(10));
    auto* nombre = new QLineEdit(nombres_[f.key], contenido_);
    nombre->setObjectName(_q("nombre:" + f.key));
    nombre->setFont(fuente(10));
    auto* canales = new QLineEdit(canales_[f.key], contenido_);
    canales->setObjectName(_q("canales:" + f.key));
    canales->setFont(fuente(10));
    // The handlers need their own copy of the key, because `f` refers to an element of filas_,
    // which the next redraw clears.
    const std::string key = f.key;
    connect(nombre, &QLineEdit::textChanged, this, [this, key](const QString& s) { nombres_[key] = s; });
    connect(canales, &QLineEdit::textChanged, this, [this, key](const QString& s) { canales_[key] = s; });
    rejilla_->addWidget(l, fila, 0);
    rejilla_->addWidget(nombre, fila, 1);
    rejilla_->addWidget(canales, fila, 2);
    widgets_fila_[f.key] = WidgetsFila{l, nombre, canales};
    ++fila;
  }
}

// Null when no row with this key is shown. The pointer is good only until the next redraw, which
// replaces all the row widgets.
QLineEdit* ConexionesWindow::entrada_nombre(const std::string& key) const {
  auto it = widgets_fila_.find(key);
  return it == widgets_fila_.end() ? nullptr : it->second.nombre;
}

QLineEdit* ConexionesWindow::entrada_canales(const std::string& key) const {
  auto it = widgets_fila_.find(key);
  return it == widgets_fila_.end() ? nullptr : it->second.canales;
}

QString ConexionesWindow::etiqueta_fila(const std::string& key) const {
  auto it = widgets_fila_.find(key);
  return it == widgets_fila_.end() ? QString() : it->second.etiqueta->text();
}

// ---------------------------------------------------------------- registry updates

void ConexionesWindow::_actualizar_registro_desde_ip(const std::string& ip, const std::string& nombre,
                                                     const std::string& mac_pista) {
  // Without a MAC hint a whole scan runs here, on the GUI thread.
  const std::string mac = !mac_pista.empty() ? mac_pista : wc::_mac_for_ip(ip);
  // Must follow the same rule as the row keys in _construir_filas, MAC first and then IP, or the
  // row and its registry entry would not meet.
  const std::string key = !mac.empty() ? mac : ip;
  util::json& devs = _dispositivos(registro_);
  if (!devs.contains(key)) {
    util::json e = util::json::object();
    e["name"] = "";
    e["ip"] = ip;
    e["mac"] = mac;
    devs[key] = e;
  } else {
    // A known device gets its current IP, while its name and channels stay. A MAC that could not
    // be found does not wipe out the stored one.
    devs[key]["ip"] = ip;
    if (!mac.empty()) devs[key]["mac"] = mac;
  }
  util::json& entrada = devs[key];
  if (!nombre.empty() && _json_texto(entrada, "name").empty()) {
    // An announce names only a device the user has not named.
    entrada["name"] = nombre;
    // A blank name field of that device shows the new name, so that the next save
    // keeps it instead of taking the device for an unnamed one and removing it.
    auto it = nombres_.find(key);
    if (it != nombres_.end() && it->second.trimmed().isEmpty()) it->second = _q(nombre);
  }
  wc::guardar_registro_dispositivos(registro_);
}

// The registry is updated before the redraw, because a device that was not in the last scan gets
// its row from there, provided "Mostrar guardados" is ticked.
void ConexionesWindow::_al_anuncio(const std::string& ip, const std::string& nombre, const std::string& mac) {
  _actualizar_registro_desde_ip(ip, nombre, mac);
  _fijar_estado(_q("Anuncio recibido: " + (nombre.empty() ? std::string("dispositivo") : nombre) + " (" + ip + ")"));
  _redibujar();
}

void ConexionesWindow::_on_add_ip() {
  const std::string ip = util::trim(ip_manual_->text().toStdString());
  // On a bad address the field keeps its text, so the user can correct it; it is cleared only
  // after the device has been added.
  if (!wc::_es_ipv4_valida(ip)) {
    _fijar_estado(QStringLiteral("IP manual invalida."));
    return;
  }
  // With no name given, a new entry starts blank, and a save removes it again if its listed row
  // still has neither a name nor channels.
  _actualizar_registro_desde_ip(ip, "", "");
  ip_manual_->clear();
  _fijar_estado(_q("IP agregada: " + ip));
  _redibujar();
}

// ---------------------------------------------------------------- scan

void ConexionesWindow::_on_scan() {
  // One scan at a time. The flag is cleared by _al_escaneo when the result arrives, or below when
  // the thread could not be started.
  if (escaneando_) return;
  escaneando_ = true;
  _fijar_estado(QStringLiteral("Escaneando..."));
  PuenteGuiPtr puente = puente_;
  // The thread works with its own copy of the bridge pointer. It captures `this` too, but uses it
  // only inside the closure it publishes, not during the scan, which may last longer than the
  // window.
  auto hilo = core::lanzar_hilo("escaneo de red", [puente, this](std::stop_token) {
    std::vector<Escaneado> r;
    try {
      for (const auto& d : wc::scan_devices()) r.push_back(Escaneado{d.ip, d.mac, d.estado});
    } catch (...) {
      // A failed scan is reported as an empty one. The result must be published in any case,
      // because otherwise escaneando_ would stay set and block every later scan.
      r.clear();
    }
    puente->publicar([this, r = std::move(r)]() mutable { _al_escaneo(std::move(r)); });
  });
  if (!hilo) escaneando_ = false;
}

void ConexionesWindow::_al_escaneo(std::vector<Escaneado> resultado) {
  escaneando_ = false;
  ultimo_escaneo_ = std::move(resultado);
  util::json& devs = _dispositivos(registro_);
  // A scan refreshes the addresses of devices already in the registry but does not add new ones;
  // those enter it when saved with a name or channels. Nothing is written here, so the refreshed
  // values stay in memory until the registry is next saved.
  for (const auto& d : ultimo_escaneo_) {
    const std::string key = !d.mac.empty() ? d.mac : d.ip;
    if (key.empty() || !devs.contains(key)) continue;
    devs[key]["ip"] = d.ip;
    devs[key]["mac"] = d.mac;
  }
  if (ultimo_escaneo_.empty())
    _fijar_estado(QStringLiteral("Sin dispositivos detectados en la tabla ARP."));
  else
    _fijar_estado(QStringLiteral("Dispositivos detectados: %1").arg(ultimo_escaneo_.size()));
  _redibujar();
}

// ---------------------------------------------------------------- save and close

void ConexionesWindow::_guardar_registro_desde_filas() {
  // Goes through the listed rows, not the registry, and takes the text from the maps rather than
  // the widgets. The rows must still be those of the last redraw, since each one decides whether
  // its entry is kept, created or removed.
  util::json& devs = _dispositivos(registro_);
  for (const Fila& f : filas_) {
    const std::string key = !f.key.empty() ? f.key : (!f.mac.empty() ? f.mac : f.ip);
    if (key.empty()) continue;
    auto itn = nombres_.find(key);
    const std::string nombre = itn != nombres_.end() ? util::trim(itn->second.toStdString()) : "";
    std::vector<std::string> canales;
    auto itc = canales_.find(key);
    if (itc != canales_.end())
      for (const auto& pieza : util::dividir(itc->second.toStdString(), ",")) {
        // Blank pieces are dropped: "a, ,b," gives the two channels "a" and "b".
        std::string c = util::trim(pieza);
        if (!c.empty()) canales.push_back(c);
      }
    // Either a name or one channel is enough to keep a device. A row with channels but no name is
    // stored with "name" set to "".
    if (!nombre.empty() || !canales.empty()) {
      if (!devs.contains(key)) {
        util::json e = util::json::object();
        e["name"] = "";
        e["ip"] = f.ip;
        e["mac"] = f.mac;
        devs[key] = e;
      }
      util::json& e = devs[key];
      e["name"] = nombre;
      // Addresses the row does not know leave the stored ones alone.
      if (!f.ip.empty()) e["ip"] = f.ip;
      if (!f.mac.empty()) e["mac"] = f.mac;
      if (!canales.empty())
        e["channels"] = canales;
      else
        e.erase("channels");
    } else if (devs.contains(key)) {
      // Clearing both fields of a row is how the user removes a device from the registry.
      devs.erase(key);
    }
  }
  wc::guardar_registro_dispositivos(registro_);
}

void ConexionesWindow::_on_save() {
  _guardar_registro_desde_filas();
  _fijar_estado(QStringLiteral("Nombres guardados."));
}

void ConexionesWindow::_on_close() { close(); }

void ConexionesWindow::closeEvent(QCloseEvent* ev) {
  // The steps run once even if another close event arrives, for instance from on_close_ itself.
  // The callback comes last, when the registry has been saved and the listener told to stop.
  if (!cerrada_) {
    cerrada_ = true;
    // Closing always saves what the entries hold.
    _guardar_registro_desde_filas();
    _detener_escucha();
    if (on_close_) on_close_();
  }
  ev->accept();
}

// ---------------------------------------------------------------- listener

bool ConexionesWindow::escuchando() const { return escucha_viva_->load(); }

void ConexionesWindow::_on_toggle_listener() {
  if (escuchar_->isChecked())
    _iniciar_escucha();
  else
    _detener_escucha();
}

void ConexionesWindow::_iniciar_escucha() {
  // Does nothing while a listener is running, so calling it twice does not start two threads.
  if (escucha_viva_->load()) return;
  // A fresh stop signal and liveness flag for the new thread; an old thread still
  // winding down keeps its own.
  parar_escucha_ = std::make_shared<std::atomic<bool>>(false);
  // Set to true before the thread starts, so that escuchando() is right at once. The flag has to
  // be a new one: an old thread clears its own flag when it ends, and with a shared flag that
  // would mark the new listener as stopped.
  escucha_viva_ = std::make_shared<std::atomic<bool>>(true);
  PuenteGuiPtr puente = puente_;
  auto al_anuncio = [this](std::string ip, std::string nombre, std::string mac) { _al_anuncio(ip, nombre, mac); };
  auto al_fallo = [this] { _fijar_estado(QStringLiteral("No pude abrir el puerto UDP 30303.")); };
  auto hilo = core::lanzar_hilo("anuncios de dispositivos", [parar = parar_escucha_, viva = escucha_viva_, puente,
                                                             al_anuncio, al_fallo](std::stop_token fin) {
    _escuchar(fin, parar, viva, puente, al_anuncio, al_fallo);
  });
  // The loop did not run, so its own clean-up cannot clear the flag; left at true, it would make
  // every later attempt return at the top.
  if (!hilo) {
    *escucha_viva_ = false;
    return;
  }
  _fijar_estado(QStringLiteral("Escuchando anuncios KELO..."));
}

void ConexionesWindow::_detener_escucha() {
  if (!escucha_viva_->load()) return;
  // Must come before the pointers are replaced: the running thread watches this very flag, and
  // _iniciar_escucha gives the window another one.
  parar_escucha_->store(true);
  // Forget the thread: it ends on its own within half a second, and ticking the box
  // again starts a new one at once.
  escucha_viva_ = std::make_shared<std::atomic<bool>>(false);
}

}  // namespace kelo::window
