/*
 * Draws a round seal for a connection status and animates it from one status to the next. The free
 * functions are pure painting and arithmetic, fed with plain values; the widget holds the state
 * and three motion drivers, for the spinner, the stamp and the badge. A driver's new value only
 * asks for a repaint, and paintEvent then reads the current values. Status, reduced motion and
 * visibility together decide what may run, so syncAnimations() has to be called after a change to
 * one of them.
 */
#include "app/screens/home/connection_seal.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cmath>

#include "app/ui/shadow_painter.h"
#include "app/ui/system_look.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

using namespace std::chrono_literals;

bool moving(const QString& status) {
  return status == u"connecting" || status == u"disconnecting";
}

// The 2 px margin gives the ring strokes room: a 2.5 px pen centred on the radius reaches 1.25 px
// beyond it. A side of 200 gives 98; a side under 4 gives 0, not a negative radius.
qreal discRadius(qreal side) { return qMax<qreal>(side / 2 - 2, 0); }

QColor mix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                          a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t,
                          a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// The blur radius whose Gaussian sigma is `sigma` (shadowSigma's inverse).
qreal blurForSigma(qreal sigma) { return qMax<qreal>((sigma - 0.5) / 0.57735, 0); }

// The check mark and the power symbol, drawn on a 24-unit grid.
void paintCheck(QPainter& p, const QRectF& box, const QColor& colour) {
  const qreal u = box.width() / 24;
  QPainterPath path;
  // One stroke from the tip of the long arm down to the corner and up the short arm, so the round
  // join applies at the corner.
  path.moveTo(box.left() + 20 * u, box.top() + 6 * u);
  path.lineTo(box.left() + 9 * u, box.top() + 17 * u);
  path.lineTo(box.left() + 4 * u, box.top() + 12 * u);
  p.setPen(QPen(colour, 2.4 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

void paintPower(QPainter& p, const QRectF& box, const QColor& colour) {
  const qreal u = box.width() / 24;
  p.setPen(QPen(colour, 2.2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // The ring's centre lies one unit below the box's, at 13 of 24, so the ring spans 4.5 to 21.5
  // and the stem, from 2.5 to 11, rises through its gap.
  const QPointF c = box.center() + QPointF(0, 1 * u);
  p.drawLine(QPointF(c.x(), box.top() + 2.5 * u), QPointF(c.x(), box.top() + 11 * u));
  const qreal r = 8.5 * u;
  // An open ring with its gap at the top, 45 degrees either side.
  p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 135 * 16, 270 * 16);
}

}  // namespace

void paintSealDisc(QPainter& painter, QPointF centre, qreal side, bool connected) {
  const AppPalette& pal = kPalette();
  const qreal r = discRadius(side);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(pal.bgDeep));
  painter.drawEllipse(centre, r, r);
  const qreal inner = qMax<qreal>(r - 9, 0);
  painter.setBrush(QColor::fromRgba(pal.accentSoft));
  painter.drawEllipse(centre, inner, inner);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgba(pal.glassStroke), 1));
  painter.drawEllipse(centre, r, r);
  // The accent ring goes on last, at the hairline's own radius, and so covers it.
  if (connected) {
    painter.setPen(QPen(withAlpha(QColor::fromRgba(pal.accent), 0.6), 2.5));
    painter.drawEllipse(centre, r, r);
  }
  painter.restore();
}

void paintSealSpin(QPainter& painter, QPointF centre, qreal side, qreal progress) {
  const QColor accent = QColor::fromRgba(kPalette().accent);
  const qreal r = discRadius(side);
  const QRectF ring(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withAlpha(accent, 0.14), 2.4, Qt::SolidLine, Qt::RoundCap));
  painter.drawEllipse(ring);
  // Qt counts angles anticlockwise from 3 o'clock in sixteenths of a
  // degree; the arc starts at progress x 360 - 90 degrees clockwise and
  // sweeps a third of a turn (0.33 x 360) clockwise.
  const qreal startDeg = progress * 360.0 - 90.0;
  painter.setPen(QPen(accent, 2.4, Qt::SolidLine, Qt::RoundCap));
  // Negated because Qt's positive direction is anticlockwise. Progress 0 gives a start of 1440
  // sixteenths, which is 12 o'clock; 0.25 gives 0, which is 3 o'clock. The span is -1901
  // sixteenths.
  painter.drawArc(ring, qRound(-startDeg * 16), qRound(-0.33 * 360.0 * 16));
  painter.restore();
}

void paintSealBadge(QPainter& painter, const QRectF& box, qreal connected) {
  const AppPalette& pal = kPalette();
  const QColor glass = QColor::fromRgba(pal.glassFill);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  paintBoxShadows(painter, box, box.width() / 2,
                  {BoxShadow{QColor::fromRgba(pal.shadow), QPointF(0, 2), 8, 0}});
  painter.setPen(Qt::NoPen);
  painter.setBrush(mix(glass, QColor::fromRgba(pal.goodFill), connected));
  painter.drawEllipse(box);
  // The 3 px border lies inside the circle.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(glass, 3));
  // Inset by half the pen's width, since a stroke is centred on its outline.
  painter.drawEllipse(box.adjusted(1.5, 1.5, -1.5, -1.5));
  const qreal icon = box.width() * 0.53;
  const QRectF iconBox(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon);
  // Between 0 and 1 both symbols are drawn and cross-fade: at 0.25 the check has opacity 0.25 and
  // the power symbol 0.75. setOpacity replaces the earlier value, so the two do not multiply.
  if (connected > 0) {
    painter.setOpacity(connected);
    paintCheck(painter, iconBox, Qt::white);
  }
  if (connected < 1) {
    painter.setOpacity(1 - connected);
    paintPower(painter, iconBox, QColor::fromRgba(pal.accent));
  }
  painter.restore();
}

// The first 70 % drops the seal and fades it in through `a`; the rest settles it through `b`. With
// `a` at 0.5 the scale is 1.12 and the opacity 0.7. The bounds keep an overshooting curve from
// pushing either out of range, and both scale formulas meet at 0.96.
StampLook stampLookAt(qreal t) {
  const QEasingCurve c = Curves::stamp();
  const qreal a = qBound<qreal>(0, Curves::interval(c, 0.0, 0.7, t), 1);
  const qreal b = qBound<qreal>(0, Curves::interval(c, 0.7, 1.0, t), 1);
  StampLook look;
  look.scale = t < 0.7 ? 1.28 - 0.32 * a : 0.96 + 0.04 * b;
  look.opacity = 0.4 + 0.6 * a;
  return look;
}

// A status not named here counts as idle.
SealMood sealMoodFor(const QString& status) {
  if (status == u"connected") return SealMood::stamped;
  if (moving(status)) return SealMood::waiting;
  return SealMood::idle;
}

ConnectionSeal::ConnectionSeal(QString status, qreal size, QWidget* parent)
    : QWidget(parent), status_(std::move(status)), size_(size) {
  setObjectName(QStringLiteral("connectionSeal"));
  // Decoration: the status title beside it says the same in words.
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(sizeHint());
  installShadow();
  // A seal built already connected shows its check at once, without blend or stamp.
  badge_.jumpTo(status_ == u"connected" ? 1.0 : 0.0);
  badge_.onValue(this, [this](const QVariant&) { update(); });
  stamp_.onValue(this, [this](const QVariant&) { update(); });
  SystemLook::reduceMotion().listen(this, [this](const bool&) { refreshReduce(); });
  Motion::nativeReduce().listen(this, [this](const bool&) { refreshReduce(); });
  paletteNotifier().listen(this, [this](const AppPalette&) { update(); });
  reduceMotion_ = Motion::reduceOf();
  syncAnimations();
}

ConnectionSeal::~ConnectionSeal() = default;

// Rounded up so that a fractional size is not cut off; painting still uses the exact size_.
QSize ConnectionSeal::sizeHint() const {
  const int edge = qCeil(size_);
  return {edge, edge};
}

qreal ConnectionSeal::spin() const { return spin_ ? spin_->value().toDouble() : 0; }
bool ConnectionSeal::spinning() const { return spin_ && spin_->isRunning(); }

void ConnectionSeal::setStatus(const QString& status) {
  // A repeated status must not play the stamp again.
  if (status == status_) return;
  const QString old = std::exchange(status_, status);
  reduceMotion_ = Motion::reduceOf();
  // Runs before the stamp starts, because it sets the stamp to finished for every status but
  // "connected".
  syncAnimations();
  const bool connected = status_ == u"connected";
  if (!reduceMotion_ && old != u"connected" && connected) {
    stamp_.jumpTo(0.0);
    stamp_.animateTo(1.0, kStamp);
  }
  badge_.animateTo(connected ? 1.0 : 0.0, kBadge, Curves::ease());
  update();
}

void ConnectionSeal::setSealSize(qreal size) {
  if (qFuzzyCompare(size, size_)) return;
  size_ = size;
  setFixedSize(sizeHint());
  installShadow();
  update();
}

void ConnectionSeal::installShadow() {
  // The disc's soft shadow: a circle of the disc's radius (the widget's box
  // less 2 px, rounded to a circle) moved down by 0.012 of the side,
  // blurred with sigma 0.045 of the side. A new effect replaces the old.
  const qreal side = size_;
  // The widget owns its effect and deletes the previous one. `side` is captured by value, which is
  // why a new size needs a new effect. A side of 200 gives an offset of 2.4, a sigma of 9 and a
  // blur of about 14.7.
  setGraphicsEffect(new ShadowEffect(
      [side] {
        return QList<BoxShadow>{BoxShadow{QColor::fromRgba(kPalette().shadow),
                                          QPointF(0, 0.012 * side), blurForSigma(0.045 * side),
                                          -2}};
      },
      side / 2, this));
}

void ConnectionSeal::refreshReduce() {
  const bool reduce = Motion::reduceOf();
  // Two notifiers lead here, and one change may reach both; only a different result goes on.
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  syncAnimations();
  update();
}

void ConnectionSeal::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  onScreen_ = true;
  syncAnimations();
}

void ConnectionSeal::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Cleared before syncAnimations(), which reads it to stop the spinner.
  onScreen_ = false;
  syncAnimations();
  // What was moving ends where it was going.
  if (stamp_.isRunning()) stamp_.jumpTo(1.0);
  if (badge_.isRunning()) badge_.jumpTo(status_ == u"connected" ? 1.0 : 0.0);
}

// Works out the wanted state afresh from the fields, so it can be called repeatedly. spinWanted_
// is set first because the finished handler consults it before it begins another turn.
void ConnectionSeal::syncAnimations() {
  spinWanted_ = moving(status_) && !reduceMotion_ && onScreen_;
  if (spinWanted_) {
    if (!spin_) {
      spin_ = std::make_unique<MotionDriver>(0.0);
      spin_->onValue(this, [this](const QVariant&) { update(); });
      connect(spin_.get(), &MotionDriver::finished, this, [this] {
        if (spinWanted_) startSpinTurn();
      });
    }
    // A turn under way is left alone, so going from "connecting" to "disconnecting" does not make
    // the spinner jump.
    if (!spin_->isRunning()) startSpinTurn();
  } else if (spin_) {
    spin_->jumpTo(0.0);
  }
  if (reduceMotion_ || status_ != u"connected") stamp_.jumpTo(1.0);
}

// Needs spin_ to exist. Values 1 and 0 are the same angle, so the jump back between turns does not
// show.
void ConnectionSeal::startSpinTurn() {
  spin_->jumpTo(0.0);
  spin_->animateTo(1.0, kSpinPeriod);
}

// The badge is 22 % of the side, held within 26 to 42 px. At size 200 the 44 is cut to 42, with
// the right edge at 189 and the bottom at 191.
QRectF ConnectionSeal::badgeBox() const {
  const qreal b = qBound<qreal>(26, size_ * 0.22, 42);
  const qreal right = size_ - 0.055 * size_;
  const qreal bottom = size_ - 0.045 * size_;
  return {right - b, bottom - b, b, b};
}

void ConnectionSeal::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal side = size_;
  const QPointF centre(side / 2, side / 2);
  paintSealDisc(p, centre, side, status_ == u"connected");

  const StampLook look = stampLookAt(stamp());
  const qreal logo = side * kLogoShare;
  p.save();
  // Moving the origin to the centre before scaling makes the stamp shrink about the middle; the
  // restore afterwards keeps its scale and opacity off the spinner and badge.
  p.translate(centre);
  p.scale(look.scale, look.scale);
  p.setOpacity(look.opacity);
  paintSeal(p, QRectF(-logo / 2, -logo / 2, logo, logo), QColor::fromRgba(kSealRed),
            sealMoodFor(status_), false);
  p.restore();

  // Spinner and badge exclude each other; the badge's value can go on changing while it is not
  // drawn.
  if (moving(status_)) {
    paintSealSpin(p, centre, side, reduceMotion_ ? 0.0 : spin());
  } else {
    paintSealBadge(p, badgeBox(), badge());
  }
}

}  // namespace tarnwick::app
