#pragma once

// Two small motions of cards and buttons:
//
// - PressDown makes its child sink while a pointer is down on it: the child
//   is painted shrunk about its centre so that its longest side is 6 px
//   shorter at full press. It only watches the pointer; the child's own tap
//   handling is untouched. Off under reduced motion, when switched off and
//   while the child itself is disabled.
// - PaperDrop lets an item of a list drop in from 10 px above with the
//   page's entrance, staggered by its index.
//
// Both paint through a ShadowEffect on the child (the one a glass panel
// already has, or one of their own that goes again at rest), so layout and
// hit testing keep the child's own rectangle.

#include <QPointer>
#include <QWidget>

#include "app/ui/motion.h"

namespace tarnwick::app {

class ShadowEffect;

// The scale factor for `amount` of press on a box of `size`.
qreal pressScale(qreal amount, QSizeF size);

class PressDown : public QWidget {
  Q_OBJECT

 public:
  PressDown(QWidget* child, bool enabled = true, QWidget* parent = nullptr);
  ~PressDown() override;

  bool isPressed() const { return pressed_; }
  // Switches the sink on or off (the child stays enabled); switching it off
  // lets a press in progress rise.
  void setPressEnabled(bool on);
  bool pressEnabled() const { return enabled_; }
  qreal amount() const { return amount_.value().toDouble(); }
  // The factor the child is painted at now.
  qreal scale() const;
  QWidget* child() const { return child_; }

  static constexpr std::chrono::milliseconds kDown{110};
  static constexpr std::chrono::milliseconds kUp{180};

 private:
  // One filter on the application for every press view: a pointer event
  // costs the views above the widget it reaches (and those pressed), not
  // one call per press view alive, so a list of many cards stays linear.
  friend class PressWatch;

  bool active() const;
  void setPressed(bool on);
  void apply();

  QWidget* child_;
  bool enabled_;
  bool pressed_ = false;
  MotionDriver amount_{0.0};
};

class PaperDrop : public QWidget {
  Q_OBJECT

 public:
  PaperDrop(int index, QWidget* child, QWidget* parent = nullptr);

  // The item's progress 0..1 (overshooting) for the entrance value `t`.
  static qreal progressAt(int index, qreal t);
  // Progress now, its vertical offset and opacity.
  qreal progress() const;
  qreal offset() const { return (1 - progress()) * -10; }
  qreal opacity() const { return qBound<qreal>(0, progress(), 1); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void follow();
  void apply();

  int index_;
  QWidget* child_;
  QPointer<MotionDriver> entrance_;
  QMetaObject::Connection link_;
  bool watching_ = false;
};

}  // namespace tarnwick::app
