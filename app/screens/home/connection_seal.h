#pragma once

// The seal above the connect button: a disc with the brand seal on it that
// shows the connection's state. Idle it is pale with a power badge; while
// connecting or disconnecting a spinner runs round the disc; on arriving at
// "connected" the seal is stamped once (it drops from 1.28 times its size to
// 0.96 and settles, fading in) and the badge turns into a check.
//
// Both animations run through the kit's motion driver: under reduced motion
// the spinner stands at 12 o'clock and the stamp is shown finished. The
// disc's shadow falls outside the widget and is cast by a ShadowEffect.

#include <QWidget>
#include <memory>

#include "app/ui/motion.h"
#include "app/ui/seal_logo.h"

class QPainter;

namespace tarnwick::app {

// The disc of edge `side` centred at `centre`: the deep fill, the soft
// inner fill, the hairline and, connected, the accent ring.
void paintSealDisc(QPainter& painter, QPointF centre, qreal side, bool connected);
// The spinner ring at `progress` 0..1 (12 o'clock at 0, clockwise).
void paintSealSpin(QPainter& painter, QPointF centre, qreal side, qreal progress);
// The corner badge in `box`: `connected` 0..1 blends the idle look (glass
// fill, power symbol in accent) into the connected one (good fill, white
// check).
void paintSealBadge(QPainter& painter, const QRectF& box, qreal connected);

// The stamp's scale and opacity at its value t (0..1 over 520 ms).
struct StampLook {
  qreal scale = 1;
  qreal opacity = 1;
};
StampLook stampLookAt(qreal t);

// The logo's ink by status: stamped, waiting or idle.
SealMood sealMoodFor(const QString& status);

class ConnectionSeal : public QWidget {
  Q_OBJECT

 public:
  ConnectionSeal(QString status, qreal size, QWidget* parent = nullptr);
  ~ConnectionSeal() override;

  // Updates in place; a change to "connected" plays the stamp once.
  void setStatus(const QString& status);
  void setSealSize(qreal size);

  QString status() const { return status_; }
  qreal sealSize() const { return size_; }
  bool reduceMotion() const { return reduceMotion_; }
  // The spinner's value (0 when it has none or stands), and whether it turns.
  qreal spin() const;
  bool spinning() const;
  // The stamp's value: 1 when finished.
  qreal stamp() const { return stamp_.value().toDouble(); }
  bool stampRunning() const { return stamp_.isRunning(); }
  // The badge's blend towards connected, 0..1.
  qreal badge() const { return badge_.value().toDouble(); }
  // The badge's box in widget coordinates.
  QRectF badgeBox() const;

  QSize sizeHint() const override;

  static constexpr std::chrono::milliseconds kSpinPeriod{2200};
  static constexpr std::chrono::milliseconds kStamp{520};
  static constexpr std::chrono::milliseconds kBadge{260};
  static constexpr qreal kLogoShare = 0.56;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The spin turns only while the seal is on screen: a hidden or
  // minimised window runs no animation.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Starts or stops the spinner and finishes the stamp as status and
  // motion setting ask.
  void syncAnimations();
  void refreshReduce();
  void installShadow();
  void startSpinTurn();

  QString status_;
  qreal size_;
  bool reduceMotion_ = false;
  bool spinWanted_ = false;
  bool onScreen_ = false;
  std::unique_ptr<MotionDriver> spin_;  // made at first use
  MotionDriver stamp_{1.0};
  MotionDriver badge_{0.0};
};

}  // namespace tarnwick::app
