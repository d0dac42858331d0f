#pragma once
// The light bar: 18 filled segments on a 520 x 26 canvas.
#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>

namespace kelo::window {

class BarraLuz : public QWidget {
 public:
  static constexpr int kAncho = 520;
  static constexpr int kAlto = 26;
  static constexpr int kSegmentos = 18;
  static constexpr int kHueco = 4;
  static constexpr int kAnchoSegmento = (kAncho - (kSegmentos + 1) * kHueco) / kSegmentos;  // 24
  static constexpr int kAltoSegmento = kAlto - 6;                                           // 20
  static constexpr const char* kApagado = "#2a2a2a";

  // `fondo` is the canvas background ("#rrggbb").
  BarraLuz(const QString& fondo, QWidget* parent = nullptr);

  // The rectangle of segment i (from 0).
  static QRect rect_segmento(int i);

  void fijar_color(int i, const QString& color);
  void fijar_todos(const QString& color);
  QString color(int i) const { return colores_[static_cast<size_t>(i)]; }
  QString fondo() const { return fondo_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString fondo_;
  std::array<QString, kSegmentos> colores_;
};

}  // namespace kelo::window
