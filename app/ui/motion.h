#pragma once

// The motion policy and the one animation driver of the kit.
//
// Motion::reduceOf() says whether animations run: not when the desktop asks
// for reduced motion, nor when the runner reports Windows' client-area
// animations switched off (Motion::refresh). Every kit animation runs
// through a MotionDriver, which jumps straight to its target while motion is
// reduced and takes its frames from the scheduler, so tests drive it with
// virtual time.
//
//   MotionDriver fade(0.0);
//   fade.onValue(this, [this](double) { update(); });
//   fade.animateTo(1.0, 260ms, Curves::ease());
//   painter.setOpacity(fade.value().toDouble());

#include <QEasingCurve>
#include <QObject>
#include <QVariant>
#include <QVariantAnimation>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>

#include "app/async/scheduler.h"
#include "app/ui/observable.h"

namespace tarnwick::app {

class Motion {
 public:
  // The runner's answer to "reduceMotion"; false at start.
  static Observable<bool>& nativeReduce();

  // True when the desktop asks for reduced motion or the runner did.
  static bool reduceOf();

  // Asks the runner again (through the installed WindowChrome). A failed
  // channel counts as "not reduced"; other failures leave the value.
  static QCoro::Task<> refresh();

  // The shared entrance of a page: five items 60 ms apart, each 420 ms.
  static constexpr std::chrono::milliseconds kStagger{60};
  static constexpr std::chrono::milliseconds kItemDuration{420};
  static constexpr std::chrono::milliseconds pageEntrance = 5 * kStagger + kItemDuration;

  // Snapshot pixel ratio: capped at 1.25 on a low device tier.
  static constexpr qreal kSnapshotRatioCap = 1.25;
  static qreal snapshotRatio(qreal ratio, bool lowTier = false);
};

// The easing curves the kit uses.
namespace Curves {
QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2);
QEasingCurve ease();          // (0.25, 0.1) (0.25, 1)
QEasingCurve easeOut();       // (0, 0) (0.58, 1)
QEasingCurve easeOutCubic();  // 1 - (1 - x)^3
QEasingCurve dropIn();        // (0.2, 0.9) (0.3, 1.2), overshoots
QEasingCurve stamp();         // (0.2, 1.4) (0.4, 1.0), overshoots
// `curve` run within [begin, end] of the animation: 0 before, 1 after.
qreal interval(const QEasingCurve& curve, qreal begin, qreal end, qreal t);
}  // namespace Curves

class MotionDriver : public QObject {
  Q_OBJECT

 public:
  explicit MotionDriver(QVariant initial, QObject* parent = nullptr);
  ~MotionDriver() override;

  QVariant value() const { return value_; }
  bool isRunning() const { return frames_.isActive(); }

  // Animates from the current value to `target`; a running animation is
  // replaced and the new one starts where it stood. Under reduced motion,
  // or with a zero duration, the value jumps at once.
  void animateTo(QVariant target, std::chrono::milliseconds duration,
                 const QEasingCurve& curve = QEasingCurve(QEasingCurve::Linear));
  // Sets the value at once, ending a running animation.
  void jumpTo(QVariant target);

  // Runs `listener` on every change while `context` lives.
  void onValue(QObject* context, std::function<void(const QVariant&)> listener);

  static constexpr std::chrono::milliseconds kFrame{16};

 signals:
  void valueChanged(const QVariant& value);
  void finished();

 private:
  void frame();
  void setValue(const QVariant& v);

  QVariantAnimation interpolator_;
  QVariant value_;
  qint64 startedMs_ = 0;
  TimerHandle frames_;
};

}  // namespace tarnwick::app
