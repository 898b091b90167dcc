#include "app/ui/press_effects.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "app/ui/shadow_painter.h"
#include "app/ui/shell_scopes.h"

namespace tarnwick::app {
namespace {

void hold(QWidget* owner, QWidget* child) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(child);
}

// The child's effect: its own shadow effect if it has one, else a plain one
// made for the motion and removed again at rest.
ShadowEffect* effectOf(QWidget* child, bool create) {
  if (auto* effect = qobject_cast<ShadowEffect*>(child->graphicsEffect())) return effect;
  if (!create || child->graphicsEffect()) return nullptr;
  auto* effect = new ShadowEffect([] { return QList<BoxShadow>(); }, 0, child);
  effect->setObjectName(QStringLiteral("motion_only"));
  child->setGraphicsEffect(effect);
  return effect;
}

void settle(QWidget* child, ShadowEffect* effect) {
  if (effect->atRest() && effect->objectName() == QLatin1String("motion_only")) {
    child->setGraphicsEffect(nullptr);
  }
}

}  // namespace

qreal pressScale(qreal amount, QSizeF size) {
  const qreal longest = qMax(size.width(), size.height());
  if (amount <= 0 || longest <= 6) return 1;
  return 1 - amount * 6 / longest;
}

// ------------------------------------------------------------- press down

// Raw pointer events anywhere, seen before (and without affecting) whoever
// handles them: a press sinks the press views above the widget pressed, a
// release anywhere raises those pressed. Lives as long as the application.
class PressWatch : public QObject {
 public:
  static PressWatch& of() {
    if (!watch()) {
      watch() = new PressWatch(qApp);
      qApp->installEventFilter(watch());
    }
    return *watch();
  }
  // The watch when there is one (none before the first press view, or
  // after the application has gone).
  static PressWatch* current() { return watch(); }

  void pressed(PressDown* view, bool on) {
    pressed_.removeOne(view);
    if (on) pressed_.append(view);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
      for (auto* w = qobject_cast<QWidget*>(watched); w; w = w->parentWidget()) {
        if (auto* view = qobject_cast<PressDown*>(w); view && view->active()) view->setPressed(true);
        if (w->isWindow()) break;
      }
    } else if (type == QEvent::MouseButtonRelease || type == QEvent::TouchCancel ||
               type == QEvent::UngrabMouse) {
      // Released anywhere (also outside the child): no longer pressed.
      const QList<PressDown*> down = pressed_;
      for (PressDown* view : down) view->setPressed(false);
    }
    return false;
  }

 private:
  using QObject::QObject;
  static QPointer<PressWatch>& watch() {
    static QPointer<PressWatch> instance;
    return instance;
  }
  QList<PressDown*> pressed_;
};

PressDown::PressDown(QWidget* child, bool enabled, QWidget* parent)
    : QWidget(parent), child_(child), enabled_(enabled) {
  hold(this, child);
  PressWatch::of();
  amount_.onValue(this, [this](const QVariant&) { apply(); });
}

PressDown::~PressDown() {
  if (PressWatch* watch = PressWatch::current()) watch->pressed(this, false);
}

void PressDown::setPressEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (!on && pressed_) {
    pressed_ = false;
    PressWatch::of().pressed(this, false);
    amount_.animateTo(0.0, kUp, Curves::ease());
  }
}

// A disabled child takes no press, so it does not sink either.
bool PressDown::active() const { return enabled_ && child_->isEnabled() && !Motion::reduceOf(); }

qreal PressDown::scale() const { return pressScale(amount(), child_->size()); }

void PressDown::setPressed(bool on) {
  if (on == pressed_) return;
  pressed_ = on;
  PressWatch::of().pressed(this, on);
  const bool down = pressed_ && active();
  amount_.animateTo(down ? 1.0 : 0.0, down ? kDown : kUp, Curves::ease());
}

void PressDown::apply() {
  ShadowEffect* effect = effectOf(child_, amount() > 0);
  if (!effect) return;
  effect->setScale(scale());
  settle(child_, effect);
}

// ------------------------------------------------------------- paper drop

PaperDrop::PaperDrop(int index, QWidget* child, QWidget* parent)
    : QWidget(parent), index_(index), child_(child) {
  hold(this, child);
}

qreal PaperDrop::progressAt(int index, qreal t) {
  if (Motion::reduceOf() || t >= 1) return 1;
  const qreal total = static_cast<qreal>(Motion::pageEntrance.count());
  const qreal begin = qMin(qMax(index, 0), 5) * Motion::kStagger.count() / total;
  const qreal end = qMin<qreal>(1, begin + Motion::kItemDuration.count() / total);
  return Curves::interval(Curves::dropIn(), begin, end, t);
}

qreal PaperDrop::progress() const {
  // Without an entrance the item is already in place.
  return entrance_ ? progressAt(index_, entrance_->value().toDouble()) : 1.0;
}

void PaperDrop::showEvent(QShowEvent*) {
  // The scope is known once the item is placed under it.
  if (!watching_) {
    watching_ = true;
    PageEntrance::watch(this, [this] { follow(); });
  }
  follow();
}

void PaperDrop::follow() {
  MotionDriver* entrance = PageEntrance::maybeOf(this);
  if (entrance != entrance_ || !link_) {
    disconnect(link_);
    entrance_ = entrance;
    if (entrance) {
      link_ = connect(entrance, &MotionDriver::valueChanged, this, [this] { apply(); });
    }
  }
  apply();
}

void PaperDrop::apply() {
  const qreal p = progress();
  ShadowEffect* effect = effectOf(child_, p != 1);
  if (!effect) return;
  effect->setLift((1 - p) * -10);
  effect->setFade(qBound<qreal>(0, p, 1));
  settle(child_, effect);
}

}  // namespace tarnwick::app
