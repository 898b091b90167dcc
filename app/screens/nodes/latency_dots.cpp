/*
 * Animates three dots from a clock that yields a position between 0 and 1. Showing the widget
 * starts the clock, each frame asks for a repaint, and paintEvent reads the position and hands it
 * to the static paint; hiding the widget stops the frames. The position comes from elapsed time,
 * so late frames skip ahead and do not slow the animation.
 */
#include "app/screens/nodes/latency_dots.h"

#include <cmath>

#include "app/async/current_scheduler.h"
#include "app/l10n/app_loc.h"
#include "app/ui/motion.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

DotsClock::DotsClock(std::function<void()> onFrame) : onFrame_(std::move(onFrame)) {}

void DotsClock::setRunning(bool on) {
  if (on == running_) return;
  running_ = on;
  // Under reduced motion running_ is still true but no timer is active, which is why value tests
  // frames_ and not running_.
  if (!on || Motion::reduceOf()) {
    frames_.cancel();
    return;
  }
  startedMs_ = scheduler().steadyMs();
  frames_ = scheduler().periodic(MotionDriver::kFrame, [this] { onFrame_(); });
}

qreal DotsClock::value() const {
  if (!frames_.isActive()) return 0;
  const qint64 period = kPeriod.count();
  const qint64 elapsed = scheduler().steadyMs() - startedMs_;
  // The second modulo keeps the result from going negative. 1000 ms after the start gives 100 /
  // 900 = 0.11.
  return static_cast<qreal>(((elapsed % period) + period) % period) / static_cast<qreal>(period);
}

LatencyDots::LatencyDots(bool pill, QWidget* parent)
    : QWidget(parent), pill_(pill), clock_([this] { update(); }) {
  setAccessibleName(L().homeTesting());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LatencyDots::sizeHint() const { return sizeFor(pill_).toSize(); }

QSizeF LatencyDots::sizeFor(bool pill) {
  const QSizeF dots(3 * kDot + 2 * kDotGap, kBoxHeight);
  // The dots take 3 * 5 + 2 * 3 = 21 by 16, and 41 by 22 with the pill.
  return pill ? dots + QSizeF(20, 6) : dots;
}

qreal LatencyDots::riseOf(int k, qreal v) {
  // Each dot runs 0.16 of a period behind the one before, so they peak at v = 0.21, 0.37 and 0.53.
  // fmod keeps the sign, hence the wrap below: k = 2 at v = 0.1 gives -0.22, then 0.78, at rest.
  qreal t = std::fmod(v - 0.16 * k, 1.0);
  if (t < 0) t += 1;
  return t < 0.42 ? std::sin(M_PI * t / 0.42) : 0.0;
}

void LatencyDots::paint(QPainter& painter, const QRectF& box, bool pill, qreal v) {
  const QSizeF size = sizeFor(pill);
  const QRectF outer(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  if (pill) {
    painter.setBrush(withAlpha(QColor::fromRgba(kPalette().inkSoft), 0.12));
    painter.drawRoundedRect(outer, 8, 8);
  }
  const QColor accent = kAccent();
  const qreal left = outer.center().x() - (3 * kDot + 2 * kDotGap) / 2;
  for (int k = 0; k < 3; ++k) {
    const qreal s = riseOf(k, v);
    painter.setBrush(withAlpha(accent, accent.alphaF() * (0.45 + 0.55 * s)));
    const QPointF centre(left + kDot / 2 + k * (kDot + kDotGap), outer.center().y() - 3 * s);
    painter.drawEllipse(centre, kDot / 2, kDot / 2);
  }
  painter.restore();
}

void LatencyDots::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect(), pill_, clock_.value());
}

void LatencyDots::showEvent(QShowEvent*) { clock_.setRunning(true); }
void LatencyDots::hideEvent(QHideEvent*) { clock_.setRunning(false); }

}  // namespace tarnwick::app
