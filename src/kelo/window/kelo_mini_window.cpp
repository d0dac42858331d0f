#include "kelo/window/kelo_mini_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "kelo/window/barra_luz.h"
#include "kelo/window/tema.h"
#include "util/rutas.h"

namespace kelo::window {

namespace {

// How each status word is shown: icon, status text, light bar.
struct VistaEstado {
  // Key into the window's icon map, not a file name; "pensando" names its first animation frame
  // here.
  const char* icono;
  // Empty for the idle state, so that the label then reads just "Estado:" or shows the detail
  // alone.
  const char* texto;
  // False leaves the bar still in one colour; the colours and the interval of such a row are not
  // read.
  bool mueve;
  // Colour of the segment that trails the moving head.
  const char* base;
  // Colour of the head segment.
  const char* brillo;
  // Delay between two bar frames; a smaller number moves the light faster.
  int intervalo_ms;
};

constexpr const char* kAzulBase = "#2d7ff9";
constexpr const char* kAzulBrillo = "#9bc1ff";
constexpr const char* kNaranjaBase = "#f39a18";
constexpr const char* kNaranjaBrillo = "#f6c16b";
constexpr const char* kRojoApagado = "#5a1f24";

// Built on first use and kept for the rest of the program, so references into it stay valid. Each
// icon named here needs an entry in _colores_iconos; otherwise _mostrar_icono falls back to the
// idle icon.
const std::map<std::string, VistaEstado>& _vistas() {
  static const std::map<std::string, VistaEstado> v = {
      {"inactivo", {"inactivo", "", true, kAzulBase, kAzulBrillo, 160}},
      {"escuchando", {"escuchando", "Escuchando", true, kAzulBase, kAzulBrillo, 80}},
      {"pensando", {"pensando_1", "Pensando", true, kNaranjaBase, kNaranjaBrillo, 50}},
      {"hablando", {"hablando", "Hablando", true, kNaranjaBase, kNaranjaBrillo, 50}},
      {"sin_mic", {"sin_mic", "Sin micrófono", false, "", "", 0}},
      {"error", {"error", "Error", false, "", "", 0}},
  };
  return v;
}

// Colours of the seven status icons.
const std::map<std::string, const char*>& _colores_iconos() {
  // "pensando_2" is no status word: it is the second frame that _paso_anim_icono alternates with
  // "pensando_1".
  static const std::map<std::string, const char*> c = {
      {"inactivo", "#9a9a9a"}, {"escuchando", "#2fbf71"}, {"pensando_1", "#2d7ff9"}, {"pensando_2", "#7fb3ff"},
      {"hablando", "#f0a202"}, {"sin_mic", "#e63946"},    {"error", "#e63946"},
  };
  return c;
}

constexpr int kIcono = 48;
// Time each of the two thinking icons stays on screen; independent of the light bar's interval.
constexpr int kIntervaloIconoMs = 450;

QString _q(const std::string& s) { return QString::fromStdString(s); }

// Estimates the width of a text of that many characters from the digit 0, plus 12 pixels of
// padding: with an 8-pixel zero, 22 characters give 8 * 22 + 12 = 188.
int _ancho_caracteres(const QFont& f, int caracteres) {
  QFontMetrics fm(f);
  return fm.horizontalAdvance(QLatin1Char('0')) * caracteres + 12;
}

// The colours of the main theme that the view uses.
struct Colores {
  QString bg, text, muted, input_bg, accent, panel;
};

Colores _colores() {
  const Tema& t = tema_principal();
  return {color_de(t, "bg", "#1e1f22"),       color_de(t, "text", "#e6e6e6"),   color_de(t, "muted", "#b8bcc6"),
          color_de(t, "input_bg", "#2b2f36"), color_de(t, "accent", "#2d7ff9"), color_de(t, "panel", "#24262b")};
}

// A button of the main window, found by its object name `nombre`.
QPushButton* _boton(const char* nombre, const QString& texto, int puntos, QWidget* padre, bool plano = false) {
  const Tema& t = tema_principal();
  auto* b = new QPushButton(texto, padre);
  b->setFont(fuente(puntos));
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(estilo_boton(color_de(t, "button_bg", "#2d7ff9"), color_de(t, "button_fg", "#f2f2f2"),
                                color_de(t, "accent", "#2d7ff9"), plano));
  b->setObjectName(QString::fromLatin1(nombre));
  return b;
}

}  // namespace

KeloMiniWindow::KeloMiniWindow(ColaEntrada& input_queue, ColaPuertos& port_queue, const std::string& initial_port,
                               bool open_config_on_start)
    : QWidget(nullptr),
      puente_(std::make_shared<PuenteGui>(this)),
      acciones_(input_queue, port_queue, initial_port, _salida_acciones()) {
  registrar_sustitutos_fuente();
  setObjectName(QStringLiteral("kelo_mini_window"));
  _construir();
  _refrescar_puertos();
  if (open_config_on_start) QTimer::singleShot(200, this, [this] { _open_config_window(); });
  set_status("inactivo");
}

KeloMiniWindow::~KeloMiniWindow() {
  // Destroying the children moves the focus: the handler must not reach this half-gone
  // window.
  QObject::disconnect(foco_);
  // Tasks posted by other threads capture this window; once the bridge is closed they must no
  // longer reach it. A document rebuild may still be running and holds its own reference to the
  // bridge.
  puente_->cerrar();
}

// ---------------------------------------------------------------- layout

void KeloMiniWindow::_construir() {
  _construir_ventana();
  _crear_iconos();

  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  raiz->setSpacing(0);
  _construir_barra_superior(raiz);
  _construir_estado(raiz);
  _construir_respuesta(raiz);
  _construir_entrada(raiz);
  _construir_puertos(raiz);
  _construir_carpetas(raiz);
  _construir_botones(raiz);
  _crear_temporizadores();

  foco_ =
      connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* ahora) { _al_cambiar_foco(ahora); });
  _cargar_imagenes();
  entrada_->setFocus();
}

void KeloMiniWindow::_construir_ventana() {
  setWindowTitle(QStringLiteral("KELO"));
  resize(1040, 680);
  setMinimumSize(880, 560);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromString(_colores().bg));
  setPalette(pal);
  setAutoFillBackground(true);
}

void KeloMiniWindow::_construir_barra_superior(QVBoxLayout* raiz) {
  // Title, light bar and image on the left; the window buttons on the right.
  auto* arriba = new QHBoxLayout();
  arriba->setContentsMargins(8, 10, 8, 4);
  arriba->setSpacing(0);
  auto* cabecera = new QVBoxLayout();
  cabecera->setSpacing(4);
  _construir_titulo_y_barra(cabecera);
  arriba->addLayout(cabecera, 1);
  auto* rejilla = _construir_abridores();
  rejilla_ = rejilla;
  arriba->addLayout(rejilla);
  raiz->addLayout(arriba);
}

void KeloMiniWindow::_construir_titulo_y_barra(QVBoxLayout* cabecera) {
  // In a narrow window the light bar goes under the title (fila_barra_), so that the
  // buttons on the right keep their room.
  const Colores c = _colores();
  fila_titulo_ = new QHBoxLayout();
  fila_titulo_->setSpacing(0);
  titulo_ = new QLabel(QStringLiteral("KELO"), this);
  titulo_->setObjectName(QStringLiteral("titulo"));
  titulo_->setFont(fuente(42, true));
  titulo_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(c.accent));
  fila_titulo_->addWidget(titulo_, 0, Qt::AlignVCenter);
  fila_titulo_->addSpacing(10);
  barra_ = new BarraLuz(_color_a_hex(c.bg), this);
  fila_titulo_->addWidget(barra_, 0, Qt::AlignVCenter);
  imagen_ = new QLabel(this);
  imagen_->setObjectName(QStringLiteral("imagen_cerebro"));
  imagen_->hide();
  fila_titulo_->addSpacing(8);
  fila_titulo_->addWidget(imagen_, 0, Qt::AlignVCenter);
  fila_titulo_->addStretch(1);
  fila_barra_ = new QHBoxLayout();
  fila_barra_->setSpacing(0);
  cabecera->addLayout(fila_titulo_);
  cabecera->addLayout(fila_barra_);
}

QGridLayout* KeloMiniWindow::_construir_abridores() {
  // "Conexiones" and "⛯ Configuracion" in the first row, "Actualizar documentos" under
  // the second.
  auto* rejilla = new QGridLayout();
  rejilla->setHorizontalSpacing(6);
  rejilla->setVerticalSpacing(8);
  auto* b_conexiones = _boton("boton_conexiones", QStringLiteral("Conexiones"), 12, this, true);
  auto* b_config = _boton("boton_configuracion", QStringLiteral("⛯ Configuracion"), 11, this, true);
  b_config->setMinimumWidth(_ancho_caracteres(b_config->font(), 22));
  auto* b_docs = _boton("boton_actualizar_documentos", QStringLiteral("Actualizar documentos"), 11, this);
  b_docs->setMinimumWidth(_ancho_caracteres(b_docs->font(), 22));
  rejilla->addWidget(b_conexiones, 0, 0);
  rejilla->addWidget(b_config, 0, 1);
  rejilla->addWidget(b_docs, 1, 1);
  connect(b_conexiones, &QPushButton::clicked, this, [this] { _open_conexiones_window(); });
  connect(b_config, &QPushButton::clicked, this, [this] { _open_config_window(); });
  connect(b_docs, &QPushButton::clicked, this, [this] { _on_refresh_docs(); });
  return rejilla;
}

void KeloMiniWindow::_construir_estado(QVBoxLayout* raiz) {
  auto* fila_estado = new QHBoxLayout();
  fila_estado->setContentsMargins(8, 0, 8, 0);
  fila_estado->setSpacing(6);
  icono_ = new QLabel(this);
  icono_->setObjectName(QStringLiteral("icono_estado"));
  icono_->setFixedSize(kIcono, kIcono);
  estado_ = new QLabel(QStringLiteral("Estado:"), this);
  estado_->setObjectName(QStringLiteral("texto_estado"));
  estado_->setFont(fuente(10));
  estado_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(_colores().muted));
  // A long detail is cut at the window's edge rather than widening the window.
  estado_->setMinimumWidth(0);
  estado_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  fila_estado->addWidget(icono_);
  fila_estado->addWidget(estado_, 1);
  raiz->addLayout(fila_estado);
  _mostrar_icono("inactivo");
}

void KeloMiniWindow::_construir_respuesta(QVBoxLayout* raiz) {
  const Colores c = _colores();
  respuesta_ = new QPlainTextEdit(this);
  respuesta_->setObjectName(QStringLiteral("respuesta"));
  respuesta_->setReadOnly(true);
  respuesta_->setFont(fuente(12));
  respuesta_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  respuesta_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  respuesta_->setFocusPolicy(Qt::NoFocus);
  respuesta_->setFrameShape(QFrame::NoFrame);
  respuesta_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: none; padding: 4px; }")
          .arg(c.input_bg, c.text));
  {
    QFontMetrics fm(respuesta_->font());
    respuesta_->setMinimumHeight(std::min(12 * fm.lineSpacing() + 12, 240));
  }
  auto* caja = new QVBoxLayout();
  caja->setContentsMargins(8, 8, 8, 8);
  caja->addWidget(respuesta_);
  raiz->addLayout(caja, 1);
}

void KeloMiniWindow::_construir_entrada(QVBoxLayout* raiz) {
  const Colores c = _colores();
  entrada_ = new QLineEdit(this);
  entrada_->setObjectName(QStringLiteral("entrada"));
  entrada_->setFont(fuente(12));
  entrada_->setStyleSheet(estilo_entrada(c.input_bg, c.text, c.accent, QStringLiteral("4px")));
  auto* fila_entrada = new QHBoxLayout();
  fila_entrada->setContentsMargins(8, 0, 8, 8);
  fila_entrada->addWidget(entrada_);
  raiz->addLayout(fila_entrada);
  connect(entrada_, &QLineEdit::returnPressed, this, [this] { _on_enter_prompt(); });
}

void KeloMiniWindow::_construir_puertos(QVBoxLayout* raiz) {
  const Colores c = _colores();
  auto* fila_puerto = new QHBoxLayout();
  fila_puerto->setContentsMargins(8, 0, 8, 8);
  fila_puerto->setSpacing(6);
  auto* l_puerto = new QLabel(QStringLiteral("Puerto:"), this);
  l_puerto->setFont(fuente(10));
  l_puerto->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(c.muted));
  puertos_ = new QComboBox(this);
  puertos_->setObjectName(QStringLiteral("puertos"));
  puertos_->setFont(fuente(10));
  puertos_->setFocusPolicy(Qt::NoFocus);
  puertos_->setMinimumWidth(_ancho_caracteres(puertos_->font(), 14));
  puertos_->setStyleSheet(
      QStringLiteral("QComboBox { background-color: %1; color: %2; border: 1px solid %3; padding: 2px 6px; }"
                     "QComboBox QAbstractItemView { background-color: %1; color: %2; "
                     "selection-background-color: %4; }")
          .arg(c.input_bg, c.text, c.panel, c.accent));
  auto* b_actualizar = _boton("boton_actualizar_puertos", QStringLiteral("Actualizar"), 10, this);
  auto* b_conectar = _boton("boton_conectar", QStringLiteral("Conectar"), 10, this);
  fila_puerto->addWidget(l_puerto);
  fila_puerto->addWidget(puertos_);
  fila_puerto->addWidget(b_actualizar);
  fila_puerto->addWidget(b_conectar);
  fila_puerto->addStretch(1);
  raiz->addLayout(fila_puerto);
  connect(b_actualizar, &QPushButton::clicked, this, [this] { _refrescar_puertos(); });
  connect(b_conectar, &QPushButton::clicked, this, [this] { _on_conectar(); });
  connect(puertos_, &QComboBox::currentTextChanged, this,
          [this](const QString& s) { acciones_.puerto_elegido(s.toStdString()); });
}

void KeloMiniWindow::_construir_carpetas(QVBoxLayout* raiz) {
  // Where the files are (an installed Kelo keeps them in a hidden folder).
  auto* fila_carpetas = new QHBoxLayout();
  fila_carpetas->setContentsMargins(8, 0, 8, 8);
  fila_carpetas->setSpacing(6);
  auto* b_datos = _boton("boton_carpeta_datos", QStringLiteral("Abrir carpeta de datos"), 10, this);
  auto* b_registro = _boton("boton_ver_registro", QStringLiteral("Ver registro"), 10, this);
  auto* b_documentos = _boton("boton_abrir_documentos", QStringLiteral("Abrir documentos"), 10, this);
  auto* b_musica = _boton("boton_abrir_musica", QStringLiteral("Abrir música"), 10, this);
  fila_carpetas->addWidget(b_datos);
  fila_carpetas->addWidget(b_registro);
  fila_carpetas->addWidget(b_documentos);
  fila_carpetas->addWidget(b_musica);
  fila_carpetas->addStretch(1);
  raiz->addLayout(fila_carpetas);
  connect(b_datos, &QPushButton::clicked, this, [this] { _abrir_con_aplicacion(util::BASE_DIR()); });
  connect(b_registro, &QPushButton::clicked, this, [this] { _on_ver_registro(); });
  connect(b_documentos, &QPushButton::clicked, this,
          [this] { _abrir_con_aplicacion(util::BASE_DIR() / "documentos", true); });
  connect(b_musica, &QPushButton::clicked, this, [this] { _abrir_con_aplicacion(util::BASE_DIR() / "musica", true); });
}

void KeloMiniWindow::_construir_botones(QVBoxLayout* raiz) {
  // The send buttons and "Callar KELO" on the left, "Cerrar KELO" on the right.
  auto* fila_botones = new QHBoxLayout();
  fila_botones->setContentsMargins(8, 0, 8, 10);
  fila_botones->setSpacing(6);
  auto* b_general = _boton("boton_consulta_general", QStringLiteral("Consulta general"), 11, this);
  auto* b_docs_q = _boton("boton_consulta_documentos", QStringLiteral("Consulta mis documentos"), 11, this);
  auto* b_callar = _boton("boton_callar", QStringLiteral("Callar KELO"), 11, this);
  auto* b_cerrar = _boton("boton_cerrar", QStringLiteral("Cerrar KELO"), 11, this);
  fila_botones->addWidget(b_general);
  fila_botones->addWidget(b_docs_q);
  fila_botones->addWidget(b_callar);
  fila_botones->addStretch(1);
  fila_botones->addWidget(b_cerrar);
  raiz->addLayout(fila_botones);
  connect(b_general, &QPushButton::clicked, this, [this] { _on_send_general(); });
  connect(b_docs_q, &QPushButton::clicked, this, [this] { _on_send_docs(); });
  connect(b_callar, &QPushButton::clicked, this, [this] { _on_stop_kelo(); });
  connect(b_cerrar, &QPushButton::clicked, this, [this] { _on_exit_kelo(); });
}

void KeloMiniWindow::_crear_temporizadores() {
  // Timers of the two animations (at most one frame of each pending).
  timer_barra_ = new QTimer(this);
  timer_barra_->setSingleShot(true);
  connect(timer_barra_, &QTimer::timeout, this, [this] { _frame_barra(); });
  timer_icono_ = new QTimer(this);
  timer_icono_->setSingleShot(true);
  connect(timer_icono_, &QTimer::timeout, this, [this] { _paso_anim_icono(); });
}

void KeloMiniWindow::resizeEvent(QResizeEvent* ev) {
  // Placed on each resize, since the choice depends on the current width.
  _colocar_barra();
  QWidget::resizeEvent(ev);
}

// The layout itself is the state: indexOf gives -1 when the bar is not in the lower row, so no
// separate flag can disagree with it.
bool KeloMiniWindow::barra_bajo_titulo() const { return fila_barra_->indexOf(barra_) >= 0; }

// Moves the light bar between the title row and the row below it according to the window's width.
// With a title of 150, a bar of 300 and buttons of 330 pixels, the sum is 8 + 150 + 10 + 300 + 8 +
// 330 + 8 = 814, so a window of 813 puts the bar below and one of 814 keeps it beside the title.
void KeloMiniWindow::_colocar_barra() {
  // The width the top bar needs with the light bar beside the title.
  int ancho = 8 + titulo_->sizeHint().width() + 10 + barra_->minimumWidth() + 8 + rejilla_->sizeHint().width() + 8;
  // isHidden rather than isVisible: before the window is shown its children are not visible, but a
  // picture meant to be shown must already count.
  if (!imagen_->isHidden()) ancho += 8 + imagen_->sizeHint().width();
  const bool bajo = width() < ancho;
  // Resizing delivers many events; the layouts are touched just when the bar has to change rows.
  // The threshold does not depend on the bar's present row, so the move cannot undo itself.
  if (bajo == barra_bajo_titulo()) return;
  if (bajo) {
    fila_titulo_->removeWidget(barra_);
    fila_barra_->addWidget(barra_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Takes up the rest of the row so that the bar stays at the left edge.
    fila_barra_->addStretch(1);
  } else {
    while (QLayoutItem* it = fila_barra_->takeAt(0)) {
      if (!it->widget()) delete it;
    }
    // Index 2 is right after the title and its gap, where _construir first placed the bar.
    fila_titulo_->insertWidget(2, barra_, 0, Qt::AlignVCenter);
  }
}

void KeloMiniWindow::_al_cambiar_foco(QWidget* ahora) {
  // Whatever takes the focus inside this window hands it to the text entry.
  if (!ahora || ahora == entrada_) return;
  // isAncestorOf is false for widgets in another window, even one whose parent is this window, so
  // the fields of the secondary windows keep their focus. Setting the focus calls this handler
  // again, and that call stops at the check for entrada_.
  if (ahora == this || isAncestorOf(ahora)) entrada_->setFocus();
}

// ---------------------------------------------------------------- status icons

void KeloMiniWindow::_crear_iconos() {
  // The icons have no transparency, so their corners are painted in the window's background colour
  // to blend in.
  const QColor fondo = QColor::fromString(color_de(tema_principal(), "bg", "#1e1f22"));
  const int radio = static_cast<int>(kIcono * 0.375);  // 18
  // With centre 24 and radius 18 the disc covers pixels 6 to 42 on the middle row: at x = 42 the
  // distance squared is 324, equal to the limit and still painted.
  const int c = kIcono / 2;
  for (const auto& [nombre, color] : _colores_iconos()) {
    QImage img(kIcono, kIcono, QImage::Format_RGB32);
    img.fill(fondo);
    const QRgb tinta = QColor::fromString(QString::fromLatin1(color)).rgb();
    for (int y = 0; y < kIcono; ++y)
      for (int x = 0; x < kIcono; ++x)
        if ((x - c) * (x - c) + (y - c) * (y - c) <= radio * radio) img.setPixel(x, y, tinta);
    iconos_[nombre] = img;
  }
}

// An unknown name shows the idle icon, and icono_actual_ then records "inactivo", the icon really
// shown. Requires _crear_iconos to have run.
void KeloMiniWindow::_mostrar_icono(const std::string& nombre) {
  auto it = iconos_.find(nombre);
  if (it == iconos_.end()) it = iconos_.find("inactivo");
  icono_actual_ = it->first;
  icono_->setPixmap(QPixmap::fromImage(it->second));
}

// Clears the flag as well as the timer, so that a step reached afterwards neither draws nor
// rearms.
void KeloMiniWindow::_detener_anim_icono() {
  anim_icono_ = false;
  timer_icono_->stop();
}

void KeloMiniWindow::_paso_anim_icono() {
  if (!anim_icono_) return;
  // Alternates 0 and 1. _aplicar_estado shows phase 0 itself, so the first timed step shows
  // "pensando_2".
  fase_icono_ = 1 - fase_icono_;
  _mostrar_icono(fase_icono_ == 0 ? "pensando_1" : "pensando_2");
  timer_icono_->start(kIntervaloIconoMs);
}

bool KeloMiniWindow::icono_animado() const { return anim_icono_ && timer_icono_->isActive(); }

// ---------------------------------------------------------------- status

void KeloMiniWindow::set_status(const std::string& estado, const std::string& detalle) {
  // The strings are captured by value because the caller may have returned before the task runs.
  puente_->publicar([this, estado, detalle] { _aplicar_estado(estado, detalle); });
}

// Applies one status as a whole; GUI thread. The word need not be in the table: an unknown one
// gets the idle icon, a still bar and the detail as its text.
void KeloMiniWindow::_aplicar_estado(const std::string& estado, const std::string& detalle) {
  // Stopped first, or a pending thinking frame would replace the icon of the new status.
  _detener_anim_icono();
  const auto& vistas = _vistas();
  auto it = vistas.find(estado);
  _mostrar_icono(it != vistas.end() ? it->second.icono : "inactivo");

  std::string etiqueta = it != vistas.end() ? it->second.texto : "";
  std::string texto = etiqueta;
  // "pensando" with detail "notas" gives "Pensando - notas"; "inactivo" has no label, so the
  // detail stands alone without a dash.
  if (!detalle.empty()) texto = etiqueta.empty() ? detalle : etiqueta + " - " + detalle;
  estado_->setText(texto.empty() ? QStringLiteral("Estado:") : _q("Estado: " + texto));

  if (estado == "pensando") {
    anim_icono_ = true;
    fase_icono_ = 0;
    _mostrar_icono("pensando_1");
    timer_icono_->start(kIntervaloIconoMs);
  }
  // The entry decides whether the bar moves; words missing from the table stop it like "sin_mic"
  // and "error" do, but in the unlit colour.
  if (it != vistas.end() && it->second.mueve)
    _iniciar_barra(estado);
  else
    _detener_barra(estado);
}

QString KeloMiniWindow::texto_estado() const { return estado_->text(); }

// ---------------------------------------------------------------- light bar

void KeloMiniWindow::_iniciar_barra(const std::string& palabra) {
  // A different word restarts the sweep from the left at its own speed. Repeating the current word
  // leaves the timer running, so frequent status updates with new details do not make the light
  // jump back.
  if (palabra_barra_ != palabra) timer_barra_->stop();
  barra_activa_ = true;
  palabra_barra_ = palabra;
  if (!timer_barra_->isActive()) {
    pos_ = 0;
    dir_ = 1;
    _frame_barra();
  }
}

// Stops the sweep and paints all segments alike: dull red for a missing microphone or an error,
// unlit otherwise.
void KeloMiniWindow::_detener_barra(const std::string& palabra) {
  barra_activa_ = false;
  timer_barra_->stop();
  palabra_barra_ = palabra;
  barra_->fijar_todos(
      QString::fromLatin1(palabra == "sin_mic" || palabra == "error" ? kRojoApagado : BarraLuz::kApagado));
}

// Draws one frame, moves the position and schedules the next frame. Returns without rearming when
// the bar is stopped or its word has no motion, which ends the chain.
void KeloMiniWindow::_frame_barra() {
  if (!barra_activa_) return;
  auto it = _vistas().find(palabra_barra_);
  if (it == _vistas().end() || !it->second.mueve) return;
  const VistaEstado& v = it->second;
  const int n = BarraLuz::kSegmentos;
  const int cabeza = pos_;
  // The tail is the segment behind the head, wrapping at the ends. Adding n keeps the C++
  // remainder from being negative: with 8 segments, head 0 moving right gives (-1 % 8 + 8) % 8 =
  // 7, and head 7 moving left gives 0.
  const int cola = ((pos_ - dir_) % n + n) % n;
  for (int i = 0; i < n; ++i) {
    const char* color = i == cabeza ? v.brillo : (i == cola ? v.base : BarraLuz::kApagado);
    barra_->fijar_color(i, QString::fromLatin1(color));
  }
  pos_ += dir_;
  // Turns round on reaching an end, so each end is drawn once per pass: with 8 segments the heads
  // run 0, 1, ... 7, 6, ... 0, 1.
  if (pos_ >= n - 1) {
    pos_ = n - 1;
    dir_ = -1;
  } else if (pos_ <= 0) {
    pos_ = 0;
    dir_ = 1;
  }
  timer_barra_->start(v.intervalo_ms);
}

bool KeloMiniWindow::barra_programada() const { return timer_barra_->isActive(); }
// Reports 0 while no frame is pending, since the timer itself would still return its last
// interval.
int KeloMiniWindow::intervalo_barra_ms() const { return timer_barra_->isActive() ? timer_barra_->interval() : 0; }

// ---------------------------------------------------------------- answer and window

void KeloMiniWindow::set_response(const std::string& texto) {
  puente_->publicar([this, texto] { _aplicar_respuesta(texto); });
}

// Replaces the previous answer and must run on the GUI thread. The text goes in as plain text, so
// any markup in it is shown literally.
void KeloMiniWindow::_aplicar_respuesta(const std::string& texto) {
  respuesta_->setReadOnly(false);
  respuesta_->clear();
  respuesta_->insertPlainText(_q(texto));
  respuesta_->setReadOnly(true);
}

QString KeloMiniWindow::texto_respuesta() const { return respuesta_->toPlainText(); }

void KeloMiniWindow::show_window() {
  puente_->publicar([this] {
    // showNormal is limited to a minimised or hidden window because it would also undo a maximised
    // one.
    if (isMinimized() || !isVisible()) showNormal();
    raise();
    activateWindow();
    entrada_->setFocus(Qt::OtherFocusReason);
  });
}

// Blocks the window thread until the application's exit is called, and returns the exit code given
// there.
int KeloMiniWindow::mainloop() { return QApplication::exec(); }

void KeloMiniWindow::closeEvent(QCloseEvent* ev) {
  // The close box only minimises: the assistant keeps running.
  ev->ignore();
  showMinimized();
}

// Keys the text entry does not use travel up to the window, so F8 and F9 work while typing.
// Repeats from a held key go to the base class, so one press makes one request.
void KeloMiniWindow::keyPressEvent(QKeyEvent* ev) {
  if (ev->key() == Qt::Key_F9 && !ev->isAutoRepeat()) {
    _on_hotkey_general();
    return;
  }
  if (ev->key() == Qt::Key_F8 && !ev->isAutoRepeat()) {
    _on_hotkey_docs();
    return;
  }
  QWidget::keyPressEvent(ev);
}

void KeloMiniWindow::changeEvent(QEvent* ev) {
  // Qt delivers this event after the change, so isActiveWindow already gives the new state.
  if (ev->type() == QEvent::ActivationChange) activa_ = isActiveWindow();
  QWidget::changeEvent(ev);
}

// ---------------------------------------------------------------- images

int KeloMiniWindow::_factor_submuestreo(int lado, int limite) {
  // The limit is approximate because the factor is rounded: for a limit of 80, a side of 200 gives
  // 2.5, rounded to 2, and stays at 100 pixels, while 280 gives 3.5, rounded to 4, and becomes 70.
  // The result is at least 1, so it can be used as a divisor.
  const double n = std::nearbyint(static_cast<double>(lado) / limite);  // ties to even
  return std::max(1, static_cast<int>(n));
}

// Keeps one pixel out of n in each direction, without averaging. Sizes are rounded up: 101 pixels
// with n = 2 give 51, and the last one read is 50 * 2 = 100, still inside the source.
QImage KeloMiniWindow::_submuestrear(const QImage& img, int n) {
  if (n <= 1 || img.isNull()) return img;
  const int w = (img.width() + n - 1) / n;
  const int h = (img.height() + n - 1) / n;
  QImage src = img.convertToFormat(QImage::Format_ARGB32);
  QImage out(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.setPixel(x, y, src.pixel(x * n, y * n));
  return out;
}

void KeloMiniWindow::_cargar_imagenes() {
  // Neither file ships with the program; a missing or unreadable one is left out.
  const std::filesystem::path base = util::BASE_DIR();
  const QString png = QString::fromStdString((base / "brain.png").string());
  const QString ico = QString::fromStdString((base / "brain.ico").string());
  // The header picture and the icons are loaded in separate blocks, so a failure in one does not
  // keep the other from being tried.
  try {
    QImage img;
    if (std::filesystem::exists(base / "brain.png") && img.load(png)) {
      QImage vista = img.height() > 80 ? _submuestrear(img, _factor_submuestreo(img.height(), 80)) : img;
      imagen_->setPixmap(QPixmap::fromImage(vista));
      imagen_->setFixedSize(vista.size());
      imagen_->show();
    }
  } catch (...) {
  }
  try {
    if (std::filesystem::exists(base / "brain.ico")) {
      QIcon icono(ico);
      // An icon object can be non-null although its file could not be decoded, so it must also
      // offer at least one size.
      if (!icono.isNull() && !icono.availableSizes().isEmpty()) setWindowIcon(icono);
    }
    QImage img;
    // Comes after the .ico so that the picture, when it loads, takes over as this window's icon
    // too.
    if (std::filesystem::exists(base / "brain.png") && img.load(png)) {
      if (img.width() > 64 || img.height() > 64)
        img = _submuestrear(img, _factor_submuestreo(std::max(img.width(), img.height()), 64));
      QIcon icono(QPixmap::fromImage(img));
      // The default icon of this and every later window.
      QApplication::setWindowIcon(icono);
      setWindowIcon(icono);
    }
  } catch (...) {
  }
}

}  // namespace kelo::window
