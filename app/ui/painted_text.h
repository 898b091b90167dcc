#pragma once

// One line of text painted in a kit text style, for views that paint their
// items themselves (the server rows and their badges, the navigation): the
// style's font is made once, texts are measured with it and painted elided
// to their box.
// Text is painted, never parsed, so a server name cannot become markup.

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QRectF>
#include <QString>

#include "app/ui/fonts.h"

namespace tarnwick::app {

class PaintedText {
 public:
  explicit PaintedText(TextStyle style);

  const TextStyle& style() const { return style_; }
  // The width `text` takes on one line, and the line's height. Widths
  // are kept for the last few hundred texts measured (badges measure the
  // same few texts on every row).
  qreal width(const QString& text) const;
  qreal height() const;
  // `text` on one line inside `box`, elided at the right when too wide.
  void paint(QPainter& painter, const QRectF& box, const QString& text, const QColor& colour,
             Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) const;
  // The text as painted into a box `width` wide.
  QString elided(const QString& text, qreal width) const;

 private:
  TextStyle style_;
  ScaledFont font_;
  QFontMetricsF metrics_;
  mutable QHash<QString, qreal> widths_;
};

}  // namespace tarnwick::app
