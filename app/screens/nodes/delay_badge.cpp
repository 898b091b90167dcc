/*
 * Draws a server's latency either as a widget or straight onto a caller's painter. The static
 * functions choose text, colour and size from the delay, and the widget's sizeHint and paintEvent
 * go through them, so both ways look alike. While a test is pending the widget paints nothing
 * itself and shows its LatencyDots child instead. Each change of state passes through follow,
 * which brings the dots, the accessible name and the layout into step.
 */
#include "app/screens/nodes/delay_badge.h"

#include <cmath>

#include "app/l10n/app_loc.h"
#include "app/screens/nodes/latency_dots.h"
#include "app/ui/painted_text.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

const PaintedText& inlineFont() {
  static const PaintedText font(TextStyle{13.5, 800});
  return font;
}

}  // namespace

const PaintedText& DelayPill::font() {
  static const PaintedText font(TextStyle{12, 600});
  return font;
}

QSizeF DelayPill::size() const {
  // 16 and 6 are twice the paddings of 8 and 3 that paint takes off again; change them together.
  // Rounding up keeps the text from being cut by a fraction of a pixel.
  return {std::ceil(font().width(text)) + 16, std::ceil(font().height()) + 6};
}

void DelayPill::paint(QPainter& painter, const QRectF& box) const {
  const QSizeF s = size();
  const QRectF pill(box.center() - QPointF(s.width() / 2, s.height() / 2), s);
  // The painter may be the caller's, so pen, brush and render hint are put back before the text is
  // drawn.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Scales the colour's own alpha, so an already translucent colour gets a fainter pill.
  painter.setBrush(withAlpha(colour, colour.alphaF() * 0.15));
  painter.drawRoundedRect(pill, 8, 8);
  painter.restore();
  font().paint(painter, pill.adjusted(8, 3, -8, -3), text, colour, Qt::AlignCenter);
}

DelayBadge::DelayBadge(std::optional<int> delay, bool pending, bool inlineText, QWidget* parent)
    : QWidget(parent),
      delay_(delay),
      pending_(pending),
      inline_(inlineText),
      dots_(new LatencyDots(!inlineText, this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  follow();
}

void DelayBadge::setDelay(std::optional<int> delay, bool pending) {
  if (delay == delay_ && pending == pending_) return;
  delay_ = delay;
  pending_ = pending;
  follow();
}

// Showing or hiding the dots also starts or stops their clock through their show and hide events.
// updateGeometry is needed because sizeHint depends on the delay and the pending state.
void DelayBadge::follow() {
  dots_->setVisible(pending_);
  setAccessibleName(pending_ ? L().homeTesting() : delay_ ? textFor(*delay_) : QString());
  updateGeometry();
  update();
}

QSize DelayBadge::sizeHint() const {
  const QSizeF s = sizeFor(delay_, pending_, inline_);
  return {static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height()))};
}

void DelayBadge::resizeEvent(QResizeEvent*) {
  const QSize s = dots_->sizeHint();
  dots_->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

void DelayBadge::paintEvent(QPaintEvent*) {
  if (pending_) return;  // the dots are a child of their own
  QPainter p(this);
  paint(p, rect(), delay_, false, inline_, 0);
}

QColor DelayBadge::tintFor(std::optional<int> delay, bool pending) {
  if (pending || !delay) return QColor::fromRgba(kPalette().inkSoft);
  // Must come before the 200 ms test, or a failed test's negative delay would count as good. After
  // it, 199 is good, 200 and 499 are warnings and 500 is danger.
  if (*delay < 0) return kDanger();
  if (*delay < 200) return kGood();
  if (*delay < 500) return kWarn();
  return kDanger();
}

QString DelayBadge::textFor(int delay) {
  return delay < 0 ? L().homeTimeout() : QString::number(delay) + QStringLiteral("ms");
}

QSizeF DelayBadge::sizeFor(std::optional<int> delay, bool pending, bool inlineText) {
  if (pending) return LatencyDots::sizeFor(!inlineText);
  if (!delay) return {0, 0};
  const QString text = textFor(*delay);
  if (inlineText) return {std::ceil(inlineFont().width(text)), std::ceil(inlineFont().height())};
  // The size depends on the text alone, so the colour can stay empty.
  return DelayPill{text, {}}.size();
}

void DelayBadge::paint(QPainter& painter, const QRectF& box, std::optional<int> delay, bool pending,
                       bool inlineText, qreal dotsValue) {
  if (pending) {
    LatencyDots::paint(painter, box, !inlineText, dotsValue);
    return;
  }
  if (!delay) return;
  const QString text = textFor(*delay);
  const QColor colour = tintFor(delay, false);
  if (inlineText) {
    inlineFont().paint(painter, box, text, colour, Qt::AlignCenter);
  } else {
    DelayPill{text, colour}.paint(painter, box);
  }
}

}  // namespace tarnwick::app
