/*
 * Turns left-button drags and upward wheel steps at the top of the view into one pull distance,
 * and a long enough pull into a run of the refresh action. Input arrives in viewportEvent(),
 * setPull() stores the distance and places the plate, and release() either springs it back or
 * starts the coroutine run(). The refreshing_ flag, set for as long as the action runs, blocks new
 * pulls and holds the plate at the trigger position.
 */
#include "app/ui/pull_to_refresh.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/ui/controls.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// The round plate the spinner sits on.
class Plate : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kDialogFill());
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

}  // namespace

PullToRefresh::PullToRefresh(QWidget* content, std::function<QCoro::Task<>()> onRefresh,
                             qreal stroke, QWidget* parent)
    : QScrollArea(parent), onRefresh_(std::move(onRefresh)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setWidget(content);
  // A child of the scroll area, not of the content, so the plate floats over the view and does not
  // scroll along.
  indicator_ = new Plate(this);
  indicator_->setFixedSize(kIndicator, kIndicator);
  indicator_->setGraphicsEffect(new ShadowEffect(
      [] { return QList<BoxShadow>{BoxShadow{QColor::fromRgba(kPalette().shadow), QPointF(0, 2), 8, 0}}; },
      kIndicator / 2.0, indicator_));
  auto* box = new QVBoxLayout(indicator_);
  box->setContentsMargins(10, 10, 10, 10);
  spinner_ = new Spinner(20, stroke, [] { return kAccent(); });
  box->addWidget(spinner_);
  indicator_->hide();
}

void PullToRefresh::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // The plate is centred by width, so it is placed again with the pull unchanged.
  setPull(pull_);
}

void PullToRefresh::setPull(qreal pull) {
  pull_ = qMax<qreal>(0, pull);
  const bool shown = refreshing_ || pull_ > 0;
  if (!shown) {
    indicator_->hide();
    return;
  }
  // Follows the pull down to a little past the trigger point.
  const qreal travel = refreshing_ ? kTrigger : qMin(pull_, kTrigger * 1.25);
  // The plate's top edge: at the trigger 80 * 0.6 - 40 + 8 = 16; a pull just above 0 gives -32,
  // leaving 8 px in view; the cap of 100 gives 28.
  const int y = static_cast<int>(travel * 0.6) - kIndicator + 8;
  indicator_->move((width() - kIndicator) / 2, y);
  indicator_->raise();
  indicator_->show();
}

bool PullToRefresh::viewportEvent(QEvent* event) {
  const bool atTop = verticalScrollBar()->value() == verticalScrollBar()->minimum();
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton && atTop && !refreshing_) {
        dragging_ = true;
        dragStart_ = e->position().y();
      }
      break;
    }
    case QEvent::MouseMove:
      if (dragging_) setPull(static_cast<QMouseEvent*>(event)->position().y() - dragStart_);
      break;
    case QEvent::MouseButtonRelease:
      if (dragging_) {
        dragging_ = false;
        release();
      }
      break;
    case QEvent::Wheel: {
      auto* e = static_cast<QWheelEvent*>(event);
      const int up = e->angleDelta().y();
      if (atTop && up > 0 && !refreshing_) {
        // An eighth of a notch per pixel: about two notches pull it out.
        setPull(pull_ + up / 3.0);
        if (pull_ >= kTrigger) {
          release();
        } else {
          // A wheel has no button to let go of, so 300 ms of rest stands for the release of a
          // short pull.
          wheelRest_ = scheduler().singleShot(300ms, [this] { release(); });
        }
        // Consumed here, so the base class does not handle the same step as scrolling.
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QScrollArea::viewportEvent(event);
}

void PullToRefresh::release() {
  wheelRest_.cancel();
  if (pull_ >= kTrigger && !refreshing_) {
    refresh();
  } else {
    setPull(0);
  }
}

void PullToRefresh::refresh() {
  if (refreshing_) return;
  spawn(run(), QStringLiteral("pull to refresh"));
}

QCoro::Task<> PullToRefresh::run() {
  // The widget may be destroyed while the action is awaited, so self is checked before a member is
  // touched again.
  QPointer<PullToRefresh> self(this);
  refreshing_ = true;
  setPull(kTrigger);
  try {
    if (onRefresh_) co_await onRefresh_();
  } catch (...) {
    if (self) {
      self->refreshing_ = false;
      self->setPull(0);
    }
    // Rethrown after the reset, so the failure still reaches whoever runs the task.
    throw;
  }
  if (!self) co_return;
  // Cleared before setPull(0), which would otherwise keep the plate on show.
  refreshing_ = false;
  setPull(0);
}

}  // namespace tarnwick::app
