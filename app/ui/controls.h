#pragma once

// Small controls of the kit: the circular spinner, the switch and the
// segmented bar.

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <functional>

#include "app/async/scheduler.h"
#include "app/ui/icons.h"
#include "app/ui/motion.h"

namespace tarnwick::app {

// An endless circular progress spinner. It turns on the scheduler's frames
// while shown, also under reduced motion (the busy dialog's and the gate's
// waits must not look hung); a spinner that has to stand still under
// reduced motion paints its own.
class Spinner : public QWidget {
  Q_OBJECT

 public:
  // `colour` is read at paint time; the theme's primary colour by default.
  explicit Spinner(int size = 20, qreal stroke = 2.4, std::function<QColor()> colour = {},
                   QWidget* parent = nullptr);

  // The arc's start angle in degrees; for tests.
  qreal angle() const { return angle_; }
  bool isTurning() const { return frames_.isActive(); }

  // One full turn.
  static constexpr std::chrono::milliseconds kTurn{1400};

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  qreal stroke_;
  std::function<QColor()> colour_;
  qreal angle_ = 0;
  qint64 started_ = 0;
  TimerHandle frames_;
};

// An on/off switch: a rounded track and a round thumb that slides.
class Switch : public QAbstractButton {
  Q_OBJECT

 public:
  explicit Switch(QWidget* parent = nullptr);

  // 0 off .. 1 on, following the checked state with a short slide.
  qreal position() const { return slide_.value().toDouble(); }
  QSize sizeHint() const override { return {44, 24}; }

  static constexpr std::chrono::milliseconds kSlide{150};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MotionDriver slide_{0.0};
};

// A row of equal segments, one of them selected. Tapping a segment reports
// its value (also the selected one's); the owner sets the new selection.
class SegmentedBar : public QWidget {
  Q_OBJECT

 public:
  struct Item {
    Icon icon;
    QString label;
    QString value;
  };

  SegmentedBar(QList<Item> items, QString selected, std::function<void(const QString&)> onChanged,
               int maxLines = 1, QWidget* parent = nullptr);

  void setSelected(const QString& value);
  QString selected() const { return selected_; }
  // The segment widgets, in order.
  QList<QWidget*> segments() const { return segments_; }
  // How far segment `index` shows as selected, 0..1 (it fades in and out).
  qreal selectionOf(int index) const;

  static constexpr std::chrono::milliseconds kSelectionFade{160};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<Item> items_;
  QString selected_;
  QList<QWidget*> segments_;
};

}  // namespace tarnwick::app
