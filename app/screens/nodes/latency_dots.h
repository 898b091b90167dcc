#pragma once

// The testing animation of a server's latency: three small dots in the
// accent colour that rise and brighten one after another, every 900 ms,
// optionally on a faint pill. The widget serves single places (the home
// page's server card); the server lists paint the same dots through
// LatencyDots::paint with one shared DotsClock.

#include <QPainter>
#include <QRectF>
#include <QWidget>
#include <functional>

#include "app/async/scheduler.h"

namespace tarnwick::app {

// The repeating value 0..1 of the dots, one period every 900 ms, on the
// scheduler's frames while it runs. Under reduced motion it rests at 0 and
// asks for no frames.
class DotsClock {
 public:
  explicit DotsClock(std::function<void()> onFrame);

  void setRunning(bool on);
  bool running() const { return running_; }
  qreal value() const;

  static constexpr std::chrono::milliseconds kPeriod{900};

 private:
  std::function<void()> onFrame_;
  bool running_ = false;
  qint64 startedMs_ = 0;
  TimerHandle frames_;
};

class LatencyDots : public QWidget {
  Q_OBJECT

 public:
  explicit LatencyDots(bool pill, QWidget* parent = nullptr);

  bool pill() const { return pill_; }
  const DotsClock& clock() const { return clock_; }
  QSize sizeHint() const override;

  // The dots into `box` (their size centred in it) at animation value `v`.
  static void paint(QPainter& painter, const QRectF& box, bool pill, qreal v);
  static QSizeF sizeFor(bool pill);
  // How far dot `k` (0..2) is raised at `v`, 0..1: it is lifted by three
  // times this in pixels and drawn at alpha 0.45 + 0.55 times it.
  static qreal riseOf(int k, qreal v);

  static constexpr qreal kDot = 5;
  static constexpr qreal kDotGap = 3;
  static constexpr qreal kBoxHeight = 16;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool pill_;
  DotsClock clock_;
};

}  // namespace tarnwick::app
