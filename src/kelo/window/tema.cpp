/*
 * Supplies the desktop windows with their colours, their font and ready-made Qt style sheets. A
 * caller looks a role up in the shared colour table, with a fallback at hand, and passes the
 * resulting text to a style builder. The table and the font substitution are each set up on first
 * use and then stay for the life of the process.
 */
#include "kelo/window/tema.h"

#include <QRgba64>
#include <QStringList>
#include <mutex>

namespace kelo::window {

const Tema& tema_principal() {
  static const Tema t = {
      {"bg", "#1e1f22"},       {"panel", "#24262b"},     {"text", "#e6e6e6"},      {"muted", "#b8bcc6"},
      {"input_bg", "#2b2f36"}, {"button_bg", "#2d7ff9"}, {"button_fg", "#f2f2f2"}, {"accent", "#2d7ff9"},
  };
  return t;
}

// A role stored with an empty value counts as missing, so `defecto` covers both cases.
QString color_de(const Tema& tema, const std::string& rol, const char* defecto) {
  auto it = tema.find(rol);
  if (it == tema.end() || it->second.empty()) return QString::fromUtf8(defecto);
  return QString::fromStdString(it->second);
}

void registrar_sustitutos_fuente() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] {
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"), {QStringLiteral("Open Sans"), QStringLiteral("DejaVu Sans"),
                                                            QStringLiteral("Sans Serif")});
  });
}

QFont fuente(int puntos, bool negrita) {
  // The substitution has to be known before the family name below is resolved.
  registrar_sustitutos_fuente();
  QFont f(QStringLiteral("Segoe UI"), puntos, negrita ? QFont::Bold : QFont::Normal);
  return f;
}

QString _color_a_hex(const QString& nombre) {
  QColor c = QColor::fromString(nombre);
  if (!c.isValid()) return QStringLiteral("#f0f0f0");
  // Dividing a 16-bit channel by 256 leaves two hex digits: 65535 / 256 = 255, printed as "ff".
  QRgba64 v = c.rgba64();
  return QString::asprintf("#%02x%02x%02x", v.red() / 256, v.green() / 256, v.blue() / 256);
}

QString estilo_boton(const QString& fondo, const QString& texto, const QString& pulsado, bool plano,
                     const QString& relleno) {
  // The non-flat border has the colour of the background, so it adds a pixel on each side without
  // showing. While the button is pressed only the background changes, and the border keeps
  // `fondo`.
  QString borde = plano ? QStringLiteral("border: none;") : QStringLiteral("border: 1px solid %1;").arg(fondo);
  return QStringLiteral(
             "QPushButton { background-color: %1; color: %2; %4 padding: %5; }"
             "QPushButton:pressed { background-color: %3; }"
             "QPushButton:disabled { color: #8a8f99; }")
      .arg(fondo, texto, pulsado, borde, relleno);
}

QString estilo_entrada(const QString& fondo, const QString& texto, const QString& foco, const QString& relleno) {
  return QStringLiteral(
             "QLineEdit { background-color: %1; color: %2; border: 1px solid %3; padding: %5; }"
             "QLineEdit:focus { border: 1px solid %4; }")
      .arg(fondo, texto, QString::fromLatin1(kBordeEntrada), foco, relleno);
}

}  // namespace kelo::window
