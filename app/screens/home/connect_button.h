#pragma once

// The big connect button of the connect card. From outside in: a focus
// frame (accent, 3 px off the face, shown while the keyboard focus is on
// the button and the focus came by keyboard), the kit's press sink, and the
// face: the brand gradient with its glow, or flat accentSoft without glow
// while the connection is between states, with the label in white (rust
// while busy).
//
// A tap runs the press action at once. Enter, Return, Space and Select run
// `activate`: a 110 ms press flash (shrink to 0.985, not while busy nor
// under reduced motion), then the press action. Auto-repeated keys do
// nothing, so a held key never toggles the connection twice. While not
// enabled the button is at 45 % opacity, ignores taps and keys and cannot
// take the focus. It takes the focus when first shown.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/async/scheduler.h"
#include "app/ui/motion.h"

namespace tarnwick::app {

class PressDown;

class ConnectButton;

// The face: the accessible button itself.
class ConnectFace : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ConnectFace(ConnectButton* owner);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  ConnectButton* owner_;
  bool shownOnce_ = false;
};

class ConnectButton : public QWidget {
  Q_OBJECT

 public:
  explicit ConnectButton(QWidget* parent = nullptr);
  ~ConnectButton() override;

  // Updates the button in place: `busy` the connection is between states;
  // `enabled` it may be pressed at all.
  void set(bool busy, const QString& label, std::function<void()> onPressed, bool enabled);

  // The keyboard's (and the platform accessibility's) activation.
  void activate();

  bool busy() const { return busy_; }
  bool enabledState() const { return enabled_; }
  QString label() const { return label_; }
  bool pressing() const { return pressing_; }
  bool focusShown() const { return focusShown_; }
  ConnectFace* face() const { return face_; }
  PressDown* pressDown() const { return press_; }
  // Now: opacity, scale, busy look 0..1 and focus frame 0..1.
  qreal opacityNow() const { return opacity_.value().toDouble(); }
  qreal scaleNow() const { return scale_.value().toDouble(); }
  qreal busyLook() const { return busyLook_.value().toDouble(); }
  qreal focusFrame() const { return frame_.value().toDouble(); }
  // The label's colour as painted now.
  QColor labelColour() const;

  static constexpr int kFaceHeight = 50;
  static constexpr qreal kFaceRadius = 4;
  static constexpr qreal kFrameGap = 3;
  static constexpr qreal kFrameWidth = 2.5;
  static constexpr qreal kFrameRadius = 7;
  static constexpr qreal kPressedScale = 0.985;
  static constexpr qreal kDisabledOpacity = 0.45;
  static constexpr std::chrono::milliseconds kFlash{110};
  static constexpr std::chrono::milliseconds kChange{260};
  static constexpr std::chrono::milliseconds kPressIn{110};
  static constexpr std::chrono::milliseconds kPressOut{180};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class ConnectFace;
  void setPressing(bool on);
  void setFocusShown(bool on);
  void tap();
  void applyScale();

  ConnectFace* face_;
  PressDown* press_;
  bool busy_ = false;
  bool enabled_ = true;
  QString label_;
  std::function<void()> onPressed_;
  bool pressing_ = false;
  bool focusShown_ = false;
  // The last focus came from the pointer: no focus highlight.
  bool pointerMode_ = false;
  TimerHandle flash_;
  MotionDriver opacity_{1.0};
  MotionDriver scale_{1.0};
  MotionDriver busyLook_{0.0};
  MotionDriver frame_{0.0};
};

}  // namespace tarnwick::app
