#include "app/ui/overlay_routes.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/ui/controls.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

constexpr int kDialogSide = 28;
constexpr int kDialogEnds = 26;
constexpr int kSheetMaxWidth = 720;

int preferredHeight(const QWidget* w, int width) {
  return w->hasHeightForWidth() ? w->heightForWidth(width)
                                : w->sizeHint().expandedTo(w->minimumSize()).height();
}

}  // namespace

QColor busyBarrier() { return QColor(0, 0, 0, 0x8A); }

// ------------------------------------------------------------------ stack

RootPageStack::RootPageStack(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("root_page_stack"));
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this,
                        [this](QWidget*, QWidget* now) { keepFocusInTop(now); });
}

RootPageStack::~RootPageStack() { disconnect(focusWatch_); }

void RootPageStack::setPage(QWidget* page) {
  if (page_) page_->deleteLater();
  page_ = page;
  if (!page) return;
  page->setParent(this);
  page->setGeometry(rect());
  page->lower();
  page->show();
}

RootPageStack* RootPageStack::of(const QWidget* context) {
  RootPageStack* found = nullptr;
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* stack = qobject_cast<RootPageStack*>(const_cast<QWidget*>(w))) found = stack;
  }
  return found;
}

OverlayRoute* RootPageStack::push(const RouteBuilder& build, RouteOptions options) {
  auto* route = new OverlayRoute(std::move(options), this);
  route->returnFocus_ = QApplication::focusWidget();
  routes_.push_back(route);
  route->setContent(build(route));
  route->setGeometry(rect());
  route->raise();
  route->show();
  route->fadeIn_.animateTo(1.0, OverlayRoute::kFadeIn, Curves::easeOut());
  route->takeFocus();
  emit routesChanged();
  return route;
}

void RootPageStack::leave(OverlayRoute* route, std::any result) {
  const qsizetype index = routes_.indexOf(route);
  if (index < 0) return;
  const bool wasTop = index == routes_.size() - 1;
  routes_.removeAt(index);
  route->active_ = false;
  route->hide();
  route->deleteLater();
  if (wasTop) {
    // Back to where the focus was before the route came, or into the route
    // that is now on top.
    QWidget* back = route->returnFocus_;
    if (OverlayRoute* next = top(); next && !(back && next->isAncestorOf(back))) {
      next->takeFocus();
    } else if (back) {
      back->setFocus(Qt::OtherFocusReason);
    }
  } else if (index < routes_.size()) {
    // The route above now returns the focus where this one would have.
    if (!routes_[index]->returnFocus_ || route->isAncestorOf(routes_[index]->returnFocus_)) {
      routes_[index]->returnFocus_ = route->returnFocus_;
    }
  }
  emit routesChanged();
  route->result_.complete(std::move(result));
}

void RootPageStack::keepFocusInTop(QWidget* now) {
  OverlayRoute* route = top();
  if (!route || !now || now->window() != window()) return;
  if (now == route || route->isAncestorOf(now)) return;
  route->takeFocus();
}

void RootPageStack::resizeEvent(QResizeEvent*) {
  if (page_) page_->setGeometry(rect());
  for (OverlayRoute* route : routes_) route->setGeometry(rect());
}

// ------------------------------------------------------------------ route

OverlayRoute::OverlayRoute(RouteOptions options, RootPageStack* stack)
    : QWidget(stack), options_(std::move(options)), stack_(stack) {
  setObjectName(options_.kind == RouteKind::dialog ? QStringLiteral("dialog_route")
                                                   : QStringLiteral("sheet_route"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_NoMousePropagation);
  fadeIn_.onValue(this, [this](const QVariant&) { update(); });
}

QColor OverlayRoute::barrierColour() const {
  return options_.barrier ? options_.barrier() : kScrim();
}

void OverlayRoute::setContent(QWidget* content) {
  content_ = content;
  if (!content) return;
  content->setParent(this);
  content->show();
}

QRect OverlayRoute::contentRect(QSize size) const {
  if (!content_) return {};
  if (options_.kind == RouteKind::dialog) {
    const QRect area = QRect(QPoint(0, 0), size)
                           .adjusted(kDialogSide, kDialogEnds, -kDialogSide, -kDialogEnds);
    const int w = qMax(0, qMin(GlassDialog::kWidth, area.width()));
    const int h = qMax(0, qMin(preferredHeight(content_, w), area.height()));
    return QRect(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h);
  }
  const int w = qMin(kSheetMaxWidth, size.width());
  const int h = qMin(preferredHeight(content_, w), size.height() * 9 / 10);
  return QRect((size.width() - w) / 2, size.height() - h, w, h);
}

void OverlayRoute::resizeEvent(QResizeEvent*) {
  if (content_) content_->setGeometry(contentRect(size()));
}

void OverlayRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), withAlpha(barrierColour(), barrierColour().alphaF() * barrierOpacity()));
}

void OverlayRoute::pop(std::any result) {
  if (!active_) return;
  if (stack_) {
    stack_->leave(this, std::move(result));
  } else {
    active_ = false;
    result_.complete(std::move(result));
  }
}

void OverlayRoute::mousePressEvent(QMouseEvent* event) {
  // The barrier takes every press that the content does not; only one on
  // the shade itself closes a dismissible route.
  event->accept();
  const bool onShade = !content_ || !content_->geometry().contains(event->position().toPoint());
  if (onShade && options_.dismissible) pop();
}

void OverlayRoute::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (event->key() == Qt::Key_Escape && options_.dismissible) pop();
}

QList<QWidget*> OverlayRoute::focusables() const {
  QList<QWidget*> list;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (!isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
      list.push_back(w);
    }
  }
  return list;
}

void OverlayRoute::takeFocus() {
  const QList<QWidget*> list = focusables();
  if (list.isEmpty()) {
    setFocus(Qt::OtherFocusReason);
  } else {
    list.front()->setFocus(Qt::OtherFocusReason);
  }
}

bool OverlayRoute::focusNextPrevChild(bool next) {
  // Tab cycles within the route; the pages below never get the focus.
  const QList<QWidget*> list = focusables();
  if (list.isEmpty()) {
    setFocus(Qt::TabFocusReason);
    return true;
  }
  const qsizetype at = list.indexOf(QApplication::focusWidget());
  const qsizetype n = list.size();
  const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
  list[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

// ------------------------------------------------------------------- busy

OverlayRoute* pushBusyRoute(RootPageStack* stack, const QString& title, const QString& message) {
  return stack->push(
      [&](OverlayRoute*) -> QWidget* {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        layout->addWidget(new Spinner(20, 2.4), 0, Qt::AlignVCenter);
        auto* text = new TextLabel(message, TextStyle{13});
        text->setColour([] { return QColor::fromRgba(kPalette().inkSoft); });
        text->setMaxLines(10000);
        layout->addWidget(text, 1);
        return new GlassDialog(title, row, {});
      },
      RouteOptions{RouteKind::dialog, false, busyBarrier});
}

}  // namespace tarnwick::app
