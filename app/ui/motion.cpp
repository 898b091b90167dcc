/*
 * Decides whether animations run and steps animated values along a curve. A MotionDriver starts no
 * Qt animation: its interpolator only computes values, while a periodic scheduler timer calls
 * frame(), which works out the elapsed time. After construction the value changes only in
 * setValue(), whichever of animateTo(), jumpTo() or frame() led there.
 */
#include "app/ui/motion.h"

#include <QPointF>

#include "app/async/current_scheduler.h"
#include "app/ui/system_look.h"
#include "app/ui/window_chrome.h"

namespace tarnwick::app {

Observable<bool>& Motion::nativeReduce() {
  static Observable<bool> value(false);
  return value;
}

bool Motion::reduceOf() { return SystemLook::reduceMotion().value() || nativeReduce().value(); }

// Without an installed chrome there is nobody to ask, so the last answer stands.
QCoro::Task<> Motion::refresh() {
  WindowChrome* chrome = WindowChrome::current();
  if (!chrome) co_return;
  try {
    nativeReduce().set(co_await chrome->reduceMotion());
  } catch (...) {
    // Leaves the value as it was.
  }
}

qreal Motion::snapshotRatio(qreal ratio, bool lowTier) {
  return lowTier ? qMin(ratio, kSnapshotRatioCap) : ratio;
}

namespace Curves {

// The last control point is fixed at (1, 1); a y above 1 is what lets a curve overshoot.
QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return curve;
}

QEasingCurve ease() { return cubic(0.25, 0.1, 0.25, 1.0); }
QEasingCurve easeOut() { return cubic(0.0, 0.0, 0.58, 1.0); }
QEasingCurve easeOutCubic() { return QEasingCurve(QEasingCurve::OutCubic); }
QEasingCurve dropIn() { return cubic(0.2, 0.9, 0.3, 1.2); }
QEasingCurve stamp() { return cubic(0.2, 1.4, 0.4, 1.0); }

// The two early returns also keep the division from zero when begin equals end. With begin 0.5 and
// end 1.0, t = 0.75 reads the curve at 0.5.
qreal interval(const QEasingCurve& curve, qreal begin, qreal end, qreal t) {
  if (t <= begin) return 0;
  if (t >= end) return 1;
  return curve.valueForProgress((t - begin) / (end - begin));
}

}  // namespace Curves

MotionDriver::MotionDriver(QVariant initial, QObject* parent)
    : QObject(parent), value_(std::move(initial)) {}

MotionDriver::~MotionDriver() = default;

void MotionDriver::animateTo(QVariant target, std::chrono::milliseconds duration,
                             const QEasingCurve& curve) {
  if (Motion::reduceOf() || duration.count() <= 0) {
    jumpTo(std::move(target));
    return;
  }
  interpolator_.setStartValue(value_);
  interpolator_.setEndValue(target);
  interpolator_.setDuration(static_cast<int>(duration.count()));
  interpolator_.setEasingCurve(curve);
  startedMs_ = scheduler().steadyMs();
  frames_ = scheduler().periodic(kFrame, [this] { frame(); });
}

void MotionDriver::jumpTo(QVariant target) {
  // Read before the cancel: an idle driver that jumps emits no finished(), so callers cannot count
  // on that signal here.
  const bool wasRunning = frames_.isActive();
  frames_.cancel();
  setValue(target);
  if (wasRunning) emit finished();
}

void MotionDriver::frame() {
  // Taken from the clock, not from counted ticks, so late frames do not stretch the animation.
  const qint64 elapsed = scheduler().steadyMs() - startedMs_;
  const int duration = interpolator_.duration();
  if (elapsed >= duration) {
    // Cancelled before the signals, so that an animation started by a listener is not cancelled
    // here.
    frames_.cancel();
    setValue(interpolator_.endValue());
    emit finished();
    return;
  }
  interpolator_.setCurrentTime(static_cast<int>(elapsed));
  setValue(interpolator_.currentValue());
}

void MotionDriver::setValue(const QVariant& v) {
  if (v == value_) return;
  value_ = v;
  emit valueChanged(value_);
}

void MotionDriver::onValue(QObject* context, std::function<void(const QVariant&)> listener) {
  connect(this, &MotionDriver::valueChanged, context, std::move(listener));
}

}  // namespace tarnwick::app
