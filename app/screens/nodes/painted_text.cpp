/*
 * Measures, shortens and paints single-line text with a font that may be set larger than shown.
 * Callers use painter units throughout; sizes are multiplied by the font's scale going in and
 * divided coming out.
 */
#include "app/screens/nodes/painted_text.h"

namespace tarnwick::app {

// metrics_ is built from font_, so font_ has to be declared before it.
PaintedText::PaintedText(TextStyle style)
    : style_(style), font_(scaledAppFont(style)), metrics_(font_.font) {}

qreal PaintedText::width(const QString& text) const {
  return metrics_.horizontalAdvance(text) / font_.scale;
}

qreal PaintedText::height() const { return metrics_.height() / font_.scale; }

QString PaintedText::elided(const QString& text, qreal width) const {
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return metrics_.elidedText(flat, Qt::ElideRight, width * font_.scale);
}

void PaintedText::paint(QPainter& painter, const QRectF& box, const QString& text,
                        const QColor& colour, Qt::Alignment alignment) const {
  if (box.width() <= 0 || text.isEmpty()) return;
  const QString shown = elided(text, box.width());
  painter.save();
  painter.setFont(font_.font);
  painter.setPen(colour);
  // In the font's own units: a fractional size is set large and painted
  // scaled down.
  const qreal s = font_.scale;
  // With a scale of 2, a box 100 wide at 10 is drawn 200 wide at 20 and lands where asked.
  painter.scale(1 / s, 1 / s);
  painter.drawText(QRectF(box.left() * s, box.top() * s, box.width() * s, box.height() * s),
                   alignment | Qt::TextSingleLine, shown);
  painter.restore();
}

}  // namespace tarnwick::app
