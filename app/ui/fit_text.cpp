#include "app/ui/fit_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/ui/tokens.h"

namespace tarnwick::app {

FitText::FitText(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FitText::setRuns(QList<Run> runs) {
  runs_ = std::move(runs);
  setAccessibleName(text());
  updateGeometry();
  update();
}

void FitText::setText(const QString& text, TextStyle style, std::function<QColor()> colour) {
  setRuns({Run{text, style, std::move(colour)}});
}

void FitText::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QString FitText::text() const {
  QString all;
  for (const Run& run : runs_) all += run.text;
  return all;
}

QFont FitText::fontOf(const Run& run) const {
  return appFont(run.style);
}

qreal FitText::naturalWidth() const {
  qreal width = 0;
  for (const Run& run : runs_) width += QFontMetricsF(fontOf(run)).horizontalAdvance(run.text);
  return width;
}

qreal FitText::scale() const {
  const qreal natural = naturalWidth();
  if (natural <= 0 || natural <= width()) return 1;
  return std::max<qreal>(0.01, width() / natural);
}

QSize FitText::sizeHint() const {
  qreal ascent = 0, descent = 0;
  for (const Run& run : runs_) {
    const QFontMetricsF fm(fontOf(run));
    ascent = std::max(ascent, fm.ascent());
    descent = std::max(descent, fm.descent());
  }
  return {int(std::ceil(naturalWidth())), int(std::ceil(ascent + descent))};
}

QSize FitText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void FitText::paintEvent(QPaintEvent*) {
  if (runs_.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  qreal ascent = 0, descent = 0;
  for (const Run& run : runs_) {
    const QFontMetricsF fm(fontOf(run));
    ascent = std::max(ascent, fm.ascent());
    descent = std::max(descent, fm.descent());
  }
  const qreal s = scale();
  const qreal lineWidth = naturalWidth() * s;
  qreal x = 0;
  if (alignment_ & Qt::AlignHCenter) x = (width() - lineWidth) / 2;
  if (alignment_ & Qt::AlignRight) x = width() - lineWidth;
  // The scaled line sits on the bottom of the box, as a shrunk figure does.
  const qreal top = height() - (ascent + descent) * s;
  p.translate(x, top);
  p.scale(s, s);
  qreal pen = 0;
  for (const Run& run : runs_) {
    const QFont font = fontOf(run);
    p.setFont(font);
    p.setPen(run.colour ? run.colour() : kInk());
    p.drawText(QPointF(pen, ascent), run.text);
    pen += QFontMetricsF(font).horizontalAdvance(run.text);
  }
}

}  // namespace tarnwick::app
