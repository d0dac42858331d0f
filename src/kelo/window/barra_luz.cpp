/*
 * Paints a row of coloured segments: the setters store colour names and request a repaint of what
 * changed, and paintEvent draws everything from the stored values.
 */
#include "kelo/window/barra_luz.h"

#include <QPainter>

namespace kelo::window {

BarraLuz::BarraLuz(const QString& fondo, QWidget* parent) : QWidget(parent), fondo_(fondo) {
  setFixedSize(kAncho, kAlto);
  setObjectName(QStringLiteral("barra_luz"));
  colores_.fill(QString::fromLatin1(kApagado));
}

// Segments start every 28 pixels: the first at x = 4, the last at 4 + 28 * 17 = 480.
QRect BarraLuz::rect_segmento(int i) {
  return QRect(kHueco + (kAnchoSegmento + kHueco) * i, 3, kAnchoSegmento, kAltoSegmento);
}

void BarraLuz::fijar_color(int i, const QString& color) {
  if (i < 0 || i >= kSegmentos) return;
  if (colores_[static_cast<size_t>(i)] == color) return;
  colores_[static_cast<size_t>(i)] = color;
  update(rect_segmento(i));
}

void BarraLuz::fijar_todos(const QString& color) {
  for (int i = 0; i < kSegmentos; ++i) fijar_color(i, color);
}

void BarraLuz::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromString(fondo_));
  p.setPen(Qt::NoPen);
  for (int i = 0; i < kSegmentos; ++i)
    p.fillRect(rect_segmento(i), QColor::fromString(colores_[static_cast<size_t>(i)]));
}

}  // namespace kelo::window
