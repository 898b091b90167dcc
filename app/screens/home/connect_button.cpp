#include "app/screens/home/connect_button.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "app/async/current_scheduler.h"
#include "app/ui/fonts.h"
#include "app/ui/press_effects.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

constexpr TextStyle kLabelStyle{15, 700, 0.3, 0};

QColor blend(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                          a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t,
                          a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// The application's last kind of input: a focus that arrives for another
// reason than a click or Tab (a closing dialog handing it back, the window's
// activation) is highlighted only after keyboard use, not after a click
// somewhere else. Watches raw input and affects nobody.
class InputKindWatch : public QObject {
 public:
  enum class Kind { none, keyboard, pointer };

  // Starts watching at the first call; lives as long as the application.
  static Kind last() {
    static QPointer<InputKindWatch> watch;
    if (!watch) {
      watch = new InputKindWatch(qApp);
      qApp->installEventFilter(watch);
    }
    return watch->last_;
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress: last_ = Kind::keyboard; break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::TouchBegin: last_ = Kind::pointer; break;
      default: break;
    }
    return false;
  }

 private:
  using QObject::QObject;
  Kind last_ = Kind::none;
};

bool activationKey(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space ||
         key == Qt::Key_Select;
}

}  // namespace

// ---- ConnectFace ----

ConnectFace::ConnectFace(ConnectButton* owner) : owner_(owner) {
  setObjectName(QStringLiteral("connectButton"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The glow is cast outside the face; it fades with the busy look and the
  // opacity. The kit's press sink scales the face through this effect.
  setGraphicsEffect(new ShadowEffect(
      [owner] {
        const qreal strength = (1 - owner->busyLook()) * owner->opacityNow();
        if (strength <= 0) return QList<BoxShadow>();
        BoxShadow glow = kGlow(kAccent());
        glow.colour.setAlphaF(glow.colour.alphaF() * strength);
        return QList<BoxShadow>{glow};
      },
      ConnectButton::kFaceRadius, this));
  connect(this, &QAbstractButton::clicked, owner_, [owner] { owner->tap(); });
}

QSize ConnectFace::sizeHint() const {
  const QFontMetricsF metrics(appFont(kLabelStyle));
  return {qCeil(metrics.horizontalAdvance(text())) + 48, ConnectButton::kFaceHeight};
}

QSize ConnectFace::minimumSizeHint() const { return {48, ConnectButton::kFaceHeight}; }

void ConnectFace::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(owner_->opacityNow());
  const QRectF box = QRectF(rect());
  const qreal scale = owner_->scaleNow();
  p.translate(box.center());
  p.scale(scale, scale);
  p.translate(-box.center());

  // The gradient of kGradient, its two stops moving to accentSoft while busy.
  const qreal busy = owner_->busyLook();
  QLinearGradient fill = kGradient(box);
  const QColor soft = kAccentSoft();
  QGradientStops stops = fill.stops();
  for (auto& stop : stops) stop.second = blend(stop.second, soft, busy);
  fill.setStops(stops);
  QPainterPath face;
  face.addRoundedRect(box, ConnectButton::kFaceRadius, ConnectButton::kFaceRadius);
  p.fillPath(face, fill);

  const ScaledFont font = scaledAppFont(kLabelStyle);
  p.setPen(owner_->labelColour());
  p.save();
  p.scale(1 / font.scale, 1 / font.scale);
  p.setFont(font.font);
  const QRectF textBox(box.left() * font.scale, box.top() * font.scale,
                       (box.width() - 24) * font.scale, box.height() * font.scale);
  const QFontMetricsF metrics(font.font);
  const QString shown = metrics.elidedText(text(), Qt::ElideRight, textBox.width());
  p.drawText(textBox.translated(12 * font.scale, 0), Qt::AlignCenter, shown);
  p.restore();
}

void ConnectFace::keyPressEvent(QKeyEvent* event) {
  if (!activationKey(event->key())) {
    QAbstractButton::keyPressEvent(event);
    return;
  }
  event->accept();
  owner_->pointerMode_ = false;
  owner_->setFocusShown(hasFocus());
  // A held key repeats; only its first press counts.
  if (event->isAutoRepeat()) return;
  owner_->activate();
}

void ConnectFace::keyReleaseEvent(QKeyEvent* event) {
  // The stock button clicks on the release of Space; activation already ran.
  if (activationKey(event->key())) {
    event->accept();
    return;
  }
  QAbstractButton::keyReleaseEvent(event);
}

void ConnectFace::mousePressEvent(QMouseEvent* event) {
  owner_->pointerMode_ = true;
  owner_->setFocusShown(false);
  QAbstractButton::mousePressEvent(event);
}

void ConnectFace::focusInEvent(QFocusEvent* event) {
  if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
    owner_->pointerMode_ = false;
  } else if (event->reason() == Qt::MouseFocusReason) {
    owner_->pointerMode_ = true;
  } else if (const InputKindWatch::Kind last = InputKindWatch::last();
             last != InputKindWatch::Kind::none) {
    owner_->pointerMode_ = last == InputKindWatch::Kind::pointer;
  }
  owner_->setFocusShown(!owner_->pointerMode_);
  QAbstractButton::focusInEvent(event);
}

void ConnectFace::focusOutEvent(QFocusEvent* event) {
  owner_->setFocusShown(false);
  QAbstractButton::focusOutEvent(event);
}

void ConnectFace::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  // Autofocus: the first time the button is shown it takes the focus.
  if (!shownOnce_) {
    shownOnce_ = true;
    if (isEnabled()) setFocus(Qt::OtherFocusReason);
  }
}

// ---- ConnectButton ----

ConnectButton::ConnectButton(QWidget* parent) : QWidget(parent) {
  InputKindWatch::last();  // watching from the first button on, before any input
  face_ = new ConnectFace(this);
  press_ = new PressDown(face_, true);
  auto* layout = new QVBoxLayout(this);
  const int m = qCeil(kFrameGap + kFrameWidth);
  layout->setContentsMargins(m, m, m, m);
  layout->addWidget(press_);
  const auto repaintFace = [this](const QVariant&) {
    face_->update();
    update();
  };
  opacity_.onValue(this, repaintFace);
  scale_.onValue(this, repaintFace);
  busyLook_.onValue(this, repaintFace);
  frame_.onValue(this, [this](const QVariant&) { update(); });
  paletteNotifier().listen(this, [this](const AppPalette&) {
    face_->update();
    update();
  });
}

// The face goes first, while the looks its glow reads are still here: the
// focus leaving a dying face asks the glow for its size.
ConnectButton::~ConnectButton() { delete press_; }

void ConnectButton::set(bool busy, const QString& label, std::function<void()> onPressed,
                        bool enabled) {
  onPressed_ = std::move(onPressed);
  // The controller notifies every second: the face repaints only for what
  // it shows (its label, the busy look, the enabled look).
  const bool changed = label != label_ || busy != busy_ || enabled != enabled_ ||
                       face_->isEnabled() != enabled;
  if (label != label_) {
    label_ = label;
    face_->setText(label);
    face_->setAccessibleName(label);
    face_->updateGeometry();
  }
  if (busy != busy_) {
    busy_ = busy;
    busyLook_.animateTo(busy ? 1.0 : 0.0, kChange, Curves::ease());
  }
  if (enabled != enabled_ || face_->isEnabled() != enabled) {
    enabled_ = enabled;
    // A disabled face takes neither focus nor taps nor keys.
    face_->setEnabled(enabled);
    opacity_.animateTo(enabled ? 1.0 : kDisabledOpacity, kChange, Curves::ease());
  }
  // The press sink works only while the button may be pressed and is not busy.
  press_->setPressEnabled(enabled_ && !busy_);
  if (!enabled_ || busy_) setPressing(false);
  applyScale();
  if (changed) face_->update();
}

QColor ConnectButton::labelColour() const {
  return blend(Qt::white, kAuroraRust(), busyLook());
}

void ConnectButton::activate() {
  if (!enabled_) return;
  if (!busy_ && !Motion::reduceOf()) {
    setPressing(true);
    QPointer<ConnectButton> self(this);
    flash_ = scheduler().singleShot(kFlash, [self] {
      if (self) self->setPressing(false);
    });
  }
  if (onPressed_) {
    // The action may rebuild or remove the button: it runs from a copy.
    const std::function<void()> action = onPressed_;
    action();
  }
}

void ConnectButton::tap() {
  if (!enabled_) return;
  if (onPressed_) {
    const std::function<void()> action = onPressed_;
    action();
  }
}

void ConnectButton::setPressing(bool on) {
  if (on == pressing_) return;
  pressing_ = on;
  applyScale();
}

void ConnectButton::applyScale() {
  const bool down = pressing_ && enabled_ && !busy_ && !Motion::reduceOf();
  const qreal target = down ? kPressedScale : 1.0;
  if (qFuzzyCompare(scale_.value().toDouble(), target) && !scale_.isRunning()) return;
  scale_.animateTo(target, down ? kPressIn : kPressOut, Curves::ease());
}

void ConnectButton::setFocusShown(bool on) {
  if (on == focusShown_) return;
  focusShown_ = on;
  frame_.animateTo(on ? 1.0 : 0.0, kChange, Curves::ease());
  update();
}

void ConnectButton::paintEvent(QPaintEvent*) {
  const qreal shown = focusFrame();
  if (shown <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The frame's stroke centred kFrameGap + half its width outside the face.
  const QRectF faceBox = QRectF(press_->geometry());
  const qreal out = kFrameGap + kFrameWidth / 2;
  QColor accent = kAccent();
  accent.setAlphaF(accent.alphaF() * shown);
  p.setPen(QPen(accent, kFrameWidth));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(faceBox.adjusted(-out, -out, out, out), kFrameRadius, kFrameRadius);
}

}  // namespace tarnwick::app
