/*
 * Lays out and paints a single line of text runs as one unit, working from measures taken at
 * natural size. The measures are computed on first use and cached; new runs or a font change drop
 * them. scaleAt turns a width into a shrink factor, and the height for a width, the elided text
 * and the painting all go through it, so layout and drawing agree. Setters only store state and
 * ask Qt for a new layout or repaint.
 */
#include "app/ui/fit_text.h"

#include <QEvent>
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
  measures_.reset();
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

// Widths add up along the line, while ascent and descent are each the largest of any run, so mixed
// sizes fit on one baseline. With no runs all three stay 0.
const FitText::Measures& FitText::measures() const {
  if (!measures_) {
    Measures measures;
    for (const Run& run : runs_) {
      const QFontMetricsF fm(fontOf(run));
      measures.width += fm.horizontalAdvance(run.text);
      measures.ascent = std::max(measures.ascent, fm.ascent());
      measures.descent = std::max(measures.descent, fm.descent());
    }
    measures_ = measures;
  }
  return *measures_;
}

qreal FitText::naturalWidth() const { return measures().width; }

void FitText::setSmallestPx(qreal px) {
  smallestPx_ = std::max<qreal>(0, px);
  // The height follows the scale, so the layout asks for it by width.
  QSizePolicy policy(QSizePolicy::Preferred,
                     smallestPx_ > 0 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  policy.setHeightForWidth(smallestPx_ > 0);
  setSizePolicy(policy);
  updateGeometry();
  update();
}

qreal FitText::scaleAt(qreal width) const {
  const qreal natural = naturalWidth();
  // An empty line returns here too, which keeps the division below from dividing by zero.
  if (natural <= 0 || natural <= width) return 1;
  qreal floor = 0.01;
  if (smallestPx_ > 0) {
    qreal largest = 0;
    for (const Run& run : runs_) largest = std::max(largest, run.style.px);
    // With a limit of 22 and a largest run of 38 the floor is 22/38, about 0.58: a 300 px line in
    // 200 px scales to 0.67, but in 100 px stops at 0.58. The cap of 1 keeps a run already below
    // the limit from being enlarged.
    if (largest > 0) floor = std::min<qreal>(1, smallestPx_ / largest);
  }
  return std::max(floor, width / natural);
}

qreal FitText::scale() const { return scaleAt(width()); }

QString FitText::shownText() const {
  const QString all = text();
  const qreal s = scale();
  if (runs_.size() != 1 || naturalWidth() * s <= width() + 0.01) return all;
  // The font here is unscaled, so the room is converted to natural units: 100 px at scale 0.5
  // holds 200.
  return QFontMetricsF(fontOf(runs_.front())).elidedText(all, Qt::ElideRight, width() / s);
}

qreal FitText::lineHeight() const { return measures().ascent + measures().descent; }

QSize FitText::sizeHint() const {
  // Rounded up, so a widget given its hint is never a fraction too narrow and scaled down.
  return {int(std::ceil(naturalWidth())), int(std::ceil(lineHeight()))};
}

int FitText::heightForWidth(int width) const {
  return int(std::ceil(lineHeight() * scaleAt(width)));
}

QSize FitText::minimumSizeHint() const {
  // Width 0 makes scaleAt return its floor, so this is the height at the smallest size.
  if (smallestPx_ > 0) return {0, heightForWidth(0)};
  return {0, sizeHint().height()};
}

void FitText::paintEvent(QPaintEvent*) {
  if (runs_.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const qreal ascent = measures().ascent;
  const qreal descent = measures().descent;
  const qreal s = scale();
  const qreal lineWidth = naturalWidth() * s;
  // Too wide even at the smallest size: cut at the ellipsis.
  const bool cut = runs_.size() == 1 && lineWidth > width() + 0.01;
  qreal x = 0;
  if (!cut && (alignment_ & Qt::AlignHCenter)) x = (width() - lineWidth) / 2;
  if (!cut && (alignment_ & Qt::AlignRight)) x = width() - lineWidth;
  // The scaled line sits on the bottom of the box, as a shrunk figure does.
  const qreal top = height() - (ascent + descent) * s;
  // Translate comes before scale, so x and top stay in widget pixels while the drawing below uses
  // natural units.
  p.translate(x, top);
  p.scale(s, s);
  qreal pen = 0;
  if (cut) {
    const Run& run = runs_.front();
    p.setFont(fontOf(run));
    p.setPen(run.colour ? run.colour() : kInk());
    p.drawText(QPointF(0, ascent), shownText());
    return;
  }
  for (const Run& run : runs_) {
    const QFont font = fontOf(run);
    p.setFont(font);
    p.setPen(run.colour ? run.colour() : kInk());
    p.drawText(QPointF(pen, ascent), run.text);
    // The same advance that measures() sums, so the runs end where lineWidth says.
    pen += QFontMetricsF(font).horizontalAdvance(run.text);
  }
}

void FitText::changeEvent(QEvent* event) {
  // The fonts the runs are drawn in may measure otherwise now.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
    measures_.reset();
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

}  // namespace tarnwick::app
