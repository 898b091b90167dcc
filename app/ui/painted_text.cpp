#include "app/ui/painted_text.h"

#include <QTextLayout>
#include <cmath>

namespace tarnwick::app {
namespace {

// Text that QPainter::drawText treats specially (line and paragraph
// breaks, tabs, length variants) or whose measure depends on trailing
// space: such text takes the stock path.
bool plainLine(const QString& text) {
  if (text.isEmpty() || text.back().isSpace()) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x9c || u == 0x2028 || u == 0x2029 || u == 0xfffc) return false;
  }
  return true;
}

Qt::Alignment visual(Qt::LayoutDirection direction, Qt::Alignment alignment) {
  if (direction == Qt::RightToLeft && !(alignment & Qt::AlignAbsolute) &&
      (alignment & (Qt::AlignLeft | Qt::AlignRight))) {
    alignment ^= Qt::AlignLeft | Qt::AlignRight;
  }
  return alignment;
}

}  // namespace

PaintedText::PaintedText(TextStyle style)
    : style_(style), font_(scaledAppFont(style)), metrics_(font_.font) {}

qreal PaintedText::width(const QString& text) const {
  auto it = widths_.constFind(text);
  if (it == widths_.cend()) {
    if (widths_.size() >= 512) widths_.clear();
    it = widths_.insert(text, metrics_.horizontalAdvance(text) / font_.scale);
  }
  return *it;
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
  // In the font's own units: a fractional size is set large and painted
  // scaled down.
  const qreal s = font_.scale;
  const QRectF r(box.left() * s, box.top() * s, box.width() * s, box.height() * s);
  painter.save();
  painter.setPen(colour);
  painter.scale(1 / s, 1 / s);
  // Most texts fit their box: shaped once, measured and drawn from the
  // same layout, where eliding and drawing would shape them twice. The
  // layout is placed as QPainter::drawText places one line.
  if (plainLine(text)) {
    QTextLayout layout(text, font_.font);
    // Else the shaped glyphs go at endLayout and drawing shapes again.
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setTextDirection(painter.layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    if (layout.lineCount() == 1 && line.textLength() == text.size() &&
        line.naturalTextWidth() <= r.width()) {
      const Qt::Alignment a = visual(painter.layoutDirection(), alignment);
      // The line's own height, not QTextLine::height(), which is rounded up.
      const qreal height = line.ascent() + line.descent();
      const qreal width = line.naturalTextWidth();
      qreal y = 0;
      if (a & Qt::AlignBottom) {
        y = r.height() - height;
      } else if (a & Qt::AlignVCenter) {
        y = (r.height() - height) / 2;
      }
      qreal x = 0;
      qreal boundsX = 0;
      if (a & Qt::AlignRight) {
        boundsX = r.width() - width;
        x = r.width() - line.horizontalAdvance();
      } else if (a & Qt::AlignHCenter) {
        boundsX = (r.width() - width) / 2;
        x = (r.width() - line.horizontalAdvance()) / 2;
      }
      if (!r.contains(QRectF(r.x() + boundsX, r.y() + y, width, height))) {
        painter.setClipRect(r, Qt::IntersectClip);
      }
      line.draw(&painter, QPointF(r.x() + x, r.y() + y));
      painter.restore();
      return;
    }
  }
  painter.setFont(font_.font);
  painter.drawText(r, alignment | Qt::TextSingleLine, elided(text, box.width()));
  painter.restore();
}

}  // namespace tarnwick::app
