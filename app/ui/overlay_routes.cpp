/*
 * Stacks dialogs, bottom sheets and full pages as child widgets over a base page, each painting
 * its own shade and holding the keyboard focus while on top. push() builds a route, shows it and
 * starts its fade; pop() and remove() lead to the stack's leave(), which takes the route off the
 * list, moves the focus and completes the result. The widget can outlive its place on the list
 * while a sheet slides away. A sheet's frame keeps two animated values, its extent and how far it
 * is shown, and a change to either makes the route place the frame again.
 */
#include "app/ui/overlay_routes.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <cmath>

#include "app/async/current_scheduler.h"
#include "app/ui/controls.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// Least room between a dialog and the route's edges: at the sides, then at top and bottom.
constexpr int kDialogSide = 28;
constexpr int kDialogEnds = 26;
// A sheet without heights is at most this share of the stack's height.
constexpr qreal kSheetFitShare = 0.9;
// Let go with less than this share of its smallest height showing, a
// dismissible sheet closes.
constexpr qreal kSheetCloseShare = 0.5;

// The width counts only for widgets whose height depends on it, such as wrapped text; others give
// their size hint, raised to their minimum size.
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

// Disconnected by hand because the children are destroyed in the QWidget destructor, after this
// one has run. A focus change they cause there would otherwise still call keepFocusInTop() on a
// stack already partly gone.
RootPageStack::~RootPageStack() { disconnect(focusWatch_); }

void RootPageStack::setPage(QWidget* page) {
  // Deleted later, so a page can be replaced from within one of its own event handlers.
  if (page_) page_->deleteLater();
  page_ = page;
  if (!page) return;
  page->setParent(this);
  page->setGeometry(rect());
  // Keeps the new page beneath routes that are already open.
  page->lower();
  page->show();
}

// Walks to the top of the parent chain and keeps the last match, so with nested stacks the
// outermost one wins. The result is null when no stack encloses the context.
RootPageStack* RootPageStack::of(const QWidget* context) {
  RootPageStack* found = nullptr;
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* stack = qobject_cast<RootPageStack*>(const_cast<QWidget*>(w))) found = stack;
  }
  return found;
}

OverlayRoute* RootPageStack::push(const RouteBuilder& build, RouteOptions options) {
  auto* route = new OverlayRoute(std::move(options), this);
  // Noted before anything below moves the focus; leave() uses it to give the focus back.
  route->returnFocus_ = QApplication::focusWidget();
  routes_.push_back(route);
  route->setContent(build(route));
  route->setGeometry(rect());
  route->raise();
  route->show();
  // Starts the settling time during which mousePressEvent() does not let a press on the shade
  // close the route.
  route->shownAtMs_ = scheduler().steadyMs();
  route->fadeIn_.animateTo(1.0, OverlayRoute::kFadeIn, Curves::easeOut());
  if (route->sheet_)
    route->sheet_->shown_.animateTo(1.0, OverlayRoute::kSheetEnter, Curves::easeOutCubic());
  route->takeFocus();
  emit routesChanged();
  return route;
}

void RootPageStack::leave(OverlayRoute* route, std::any result, bool animated) {
  const qsizetype index = routes_.indexOf(route);
  // A route that is no longer listed has already left; a second call changes nothing.
  if (index < 0) return;
  const bool wasTop = index == routes_.size() - 1;
  // Off the list and inactive before any focus moves, so top() already names the next route when
  // keepFocusInTop() runs, and a repeated pop() ends at once.
  routes_.removeAt(index);
  route->active_ = false;
  route->leaveStack(animated);
  if (wasTop) {
    // Back to where the focus was before the route came, or into the route
    // that is now on top.
    QWidget* back = route->returnFocus_;
    // The old focus is restored only if it lies inside the route now on top. Otherwise that route
    // picks its own widget, so the focus cannot slip to a page below.
    if (OverlayRoute* next = top(); next && !(back && next->isAncestorOf(back))) {
      next->takeFocus();
    } else if (back) {
      back->setFocus(Qt::OtherFocusReason);
    }
  } else if (index < routes_.size()) {
    // The route above now returns the focus where this one would have.
    if (!routes_[index]->returnFocus_ || route->isAncestorOf(routes_[index]->returnFocus_)) {
      // The removal has shifted the route above down to this index. Say field F had the focus,
      // dialog A opened, then B from a button in A: when A is removed first, B must return the
      // focus to F, because A's button goes with A.
      routes_[index]->returnFocus_ = route->returnFocus_;
    }
  }
  emit routesChanged();
  // Completed last, so that code waiting for the result finds the list and the focus already
  // settled.
  route->result_.complete(std::move(result));
}

void RootPageStack::keepFocusInTop(QWidget* now) {
  OverlayRoute* route = top();
  // No focus at all, or focus in another window, is left alone; only focus within this window is
  // pulled back.
  if (!route || !now || now->window() != window()) return;
  if (now == route || route->isAncestorOf(now)) return;
  route->takeFocus();
}

void RootPageStack::resizeEvent(QResizeEvent*) {
  if (page_) page_->setGeometry(rect());
  // Goes through the child widgets and not routes_, so a sheet still sliding away after leaving
  // the list is resized too.
  for (auto* route : findChildren<OverlayRoute*>(QString(), Qt::FindDirectChildrenOnly)) {
    route->setGeometry(rect());
  }
}

// ------------------------------------------------------------------ route

OverlayRoute::OverlayRoute(RouteOptions options, RootPageStack* stack)
    : QWidget(stack), options_(std::move(options)), stack_(stack) {
  if (options_.heights) {
    SheetHeights& h = *options_.heights;
    // Clamped in this order because each bound needs the one before it. A minimum of 0.5, initial
    // of 0.2 and maximum of 1.4 become 0.5, 0.5 and 1.0.
    h.maximum = std::clamp(h.maximum, 0.0, 1.0);
    h.minimum = std::clamp(h.minimum, 0.0, h.maximum);
    h.initial = std::clamp(h.initial, h.minimum, h.maximum);
  }
  setObjectName(options_.kind == RouteKind::dialog        ? QStringLiteral("dialog_route")
                : options_.kind == RouteKind::bottomSheet ? QStringLiteral("sheet_route")
                                                          : QStringLiteral("page_route"));
  setFocusPolicy(Qt::StrongFocus);
  // Keeps mouse events the route does not accept from passing to the stack beneath.
  setAttribute(Qt::WA_NoMousePropagation);
  fadeIn_.onValue(this, [this](const QVariant&) { update(); });
}

QColor OverlayRoute::barrierColour() const {
  return options_.barrier ? options_.barrier() : kScrim();
}

void OverlayRoute::setContent(QWidget* content) {
  content_ = content;
  if (!content) return;
  if (options_.kind == RouteKind::bottomSheet) {
    // The frame becomes the content's parent. From here on a non-null sheet_ is what tells the
    // placing and leaving code that it deals with a sheet.
    sheet_ = new BottomSheetFrame(content, this);
    sheet_->show();
  } else {
    content->setParent(this);
  }
  content->show();
}

QRect OverlayRoute::contentRect(QSize size) const {
  if (!content_) return {};
  if (sheet_) return sheet_->placeIn(size);
  if (options_.kind == RouteKind::page) return QRect(QPoint(0, 0), size);
  const QRect area =
      QRect(QPoint(0, 0), size).adjusted(kDialogSide, kDialogEnds, -kDialogSide, -kDialogEnds);
  const int w = qMax(0, qMin(GlassDialog::kWidth, area.width()));
  // Content taller than the area is held to it: a route 500 px high leaves a dialog at most 500 -
  // 2 * 26 = 448 px.
  const int h = qMax(0, qMin(preferredHeight(content_, w), area.height()));
  return QRect(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h);
}

void OverlayRoute::placeContent() {
  if (!content_) return;
  QWidget* placed = sheet_ ? static_cast<QWidget*>(sheet_) : content_;
  placed->setGeometry(contentRect(size()));
}

void OverlayRoute::resizeEvent(QResizeEvent*) { placeContent(); }

bool OverlayRoute::event(QEvent* event) {
  // Qt posts this to the parent when a child's size hint changes, so a dialog whose content grows
  // is measured and centred again.
  if (event->type() == QEvent::LayoutRequest) placeContent();
  return QWidget::event(event);
}

void OverlayRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Scales the barrier's own alpha: at an opacity of 0.5, a barrier of alpha 0.6 is painted at
  // 0.3.
  p.fillRect(rect(), withAlpha(barrierColour(), barrierColour().alphaF() * barrierOpacity()));
}

void OverlayRoute::pop(std::any result) { leaveStack(std::move(result), true); }

void OverlayRoute::remove() { leaveStack({}, false); }

void OverlayRoute::leaveStack(std::any result, bool animated) {
  // Makes pop() and remove() harmless on a route that has left, and lets the result complete only
  // once.
  if (!active_) return;
  if (stack_) {
    stack_->leave(this, std::move(result), animated);
  } else {
    // With no stack there is no list or focus to settle, but whoever waits for the result still
    // gets it.
    active_ = false;
    result_.complete(std::move(result));
  }
}

void OverlayRoute::leaveStack(bool animated) {
  // Off the stack now: its result completes and the focus moves on; a
  // sheet popped with motion slides away first, ignoring input meanwhile.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // Reduced motion has to be caught here: animateTo() would jump, an idle driver would emit no
  // finished(), and the route would never be deleted.
  if (!animated || !sheet_ || Motion::reduceOf()) {
    hide();
    deleteLater();
    return;
  }
  // Otherwise keys would still reach the sliding sheet if leave() finds no other widget to focus.
  if (sheet_->isAncestorOf(QApplication::focusWidget())) QApplication::focusWidget()->clearFocus();
  connect(&sheet_->shown_, &MotionDriver::finished, this, [this] {
    hide();
    deleteLater();
  });
  // An entrance still running is replaced, so a sheet popped when 0.4 shown slides out from there.
  sheet_->shown_.animateTo(0.0, kSheetExit, Curves::easeOutCubic());
  fadeIn_.animateTo(0.0, kSheetExit, Curves::easeOut());
}

void OverlayRoute::mousePressEvent(QMouseEvent* event) {
  // The barrier takes every press that the content does not; only one on
  // the shade itself, once the route has settled, closes a dismissible route.
  event->accept();
  QWidget* placed = sheet_ ? static_cast<QWidget*>(sheet_) : content_;
  const bool onShade = !placed || !placed->geometry().contains(event->position().toPoint());
  // A press that comes too soon after push(), such as the second half of a double click, is
  // swallowed without closing the route.
  const bool settled = scheduler().steadyMs() - shownAtMs_ >= kShadeSettle.count();
  if (onShade && settled && options_.dismissible) pop();
}

void OverlayRoute::keyPressEvent(QKeyEvent* event) {
  // Every key that arrives here is accepted, so none travels on to the widgets beneath, even when
  // the route cannot be dismissed.
  event->accept();
  if (event->key() == Qt::Key_Escape && options_.dismissible) pop();
}

QList<QWidget*> OverlayRoute::focusables() const {
  QList<QWidget*> list;
  // The focus chain is a ring through the whole window, so the walk ends on coming back to the
  // route and skips widgets outside it. Visibility is judged relative to the route, which lets
  // this work before the route itself is on screen.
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
    // With nothing to focus inside, the route holds the focus itself, so Escape still arrives in
    // keyPressEvent().
    setFocus(Qt::OtherFocusReason);
  } else {
    list.front()->setFocus(Qt::OtherFocusReason);
  }
}

// Child widgets pass Tab up to their parent by default, which brings it here. Returning true tells
// Qt that the move is done.
bool OverlayRoute::focusNextPrevChild(bool next) {
  // Tab cycles within the route; the pages below never get the focus.
  const QList<QWidget*> list = focusables();
  if (list.isEmpty()) {
    setFocus(Qt::TabFocusReason);
    return true;
  }
  const qsizetype at = list.indexOf(QApplication::focusWidget());
  const qsizetype n = list.size();
  // Adding n - 1 steps back without going negative: from 0 of 3 items, (0 + 2) % 3 is 2, the last.
  // When the focus is on none of them, Tab starts at the first and Backtab at the last.
  const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
  list[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

// ------------------------------------------------------------------ sheet

BottomSheetFrame::BottomSheetFrame(QWidget* content, OverlayRoute* route)
    : QWidget(route), route_(route), content_(content) {
  setObjectName(QStringLiteral("bottom_sheet"));
  content->setParent(this);
  // Set before the listeners below are connected: the route's sheet_ is still null during this
  // constructor, so placeContent() would place the content by the dialog's rules.
  if (const auto& h = route->options_.heights) extent_.jumpTo(h->initial);
  // No drop shadow: over the shade it would hardly show, and an effect
  // around a scrolling list costs every frame of the scroll.
  extent_.onValue(this, [this](const QVariant&) { route_->placeContent(); });
  shown_.onValue(this, [this](const QVariant&) { route_->placeContent(); });
  // A sheet with heights drags its list along.
  if (route->options_.heights) {
    // Only the first scroll area found now is followed; one added to the content later is not.
    if (auto* list = content->findChild<QAbstractScrollArea*>()) followScroll(list);
  }
}

// A sheet without heights can still be dragged down to close it, provided it is dismissible.
bool BottomSheetFrame::draggable() const {
  return route_->options_.heights.has_value() || route_->options_.dismissible;
}

int BottomSheetFrame::contentHeight(int width) const {
  return preferredHeight(content_, width) + (hasHandle() ? kHandleArea : 0);
}

bool BottomSheetFrame::floating() const { return !route_->options_.heights.has_value(); }

int BottomSheetFrame::margin() const { return floating() ? kFloatMargin : 0; }

int BottomSheetFrame::widthIn(int areaWidth) const {
  // A maximum width of zero or less means no limit beyond the room between the margins.
  const int room = qMax(0, areaWidth - 2 * margin());
  const int maxWidth = route_->options_.maxWidth;
  return maxWidth > 0 ? qMin(maxWidth, room) : room;
}

// The height in pixels that an extent of 1.0 stands for: the whole route for a sheet with heights,
// otherwise the content's own height, capped by the fit share.
qreal BottomSheetFrame::base() const {
  const qreal area = route_->height();
  if (route_->options_.heights) return area;
  return qMin<qreal>(contentHeight(widthIn(route_->width())), (area - margin()) * kSheetFitShare);
}

// Below the minimum the sheet stops shrinking and dropAt() moves it down instead. With a minimum
// of 0.4 and a base of 800, an extent of 0.2 gives a height of 320 and a drop of 160.
int BottomSheetFrame::heightAt(qreal extent) const {
  const SheetHeights h = route_->options_.heights.value_or(SheetHeights{1, 1, 1});
  return static_cast<int>(std::lround(std::clamp(extent, h.minimum, h.maximum) * base()));
}

int BottomSheetFrame::dropAt(qreal extent) const {
  const qreal minimum = route_->options_.heights ? route_->options_.heights->minimum : 1.0;
  return static_cast<int>(std::lround(qMax(0.0, minimum - extent) * base()));
}

QRect BottomSheetFrame::placeIn(QSize area) const {
  const int w = widthIn(area.width());
  const qreal e = extent();
  const int h = heightAt(e);
  const int m = margin();
  // h + m is the way from rest to just out of sight: with no drop, shown 0 puts the top edge
  // exactly on the area's bottom edge.
  const int below = dropAt(e) + static_cast<int>(std::lround((1.0 - shown()) * (h + m)));
  return QRect((area.width() - w) / 2, area.height() - m - h + below, w, h);
}

void BottomSheetFrame::dragBy(qreal dy, QAbstractScrollArea* list) {
  const SheetHeights h = route_->options_.heights.value_or(SheetHeights{1, 1, 1});
  const qreal b = base();
  // Guards the divisions by b below.
  if (b <= 0) return;
  qreal e = extent();
  QScrollBar* bar = list ? list->verticalScrollBar() : nullptr;
  if (dy < 0) {
    // Upwards, the sheet grows first and the list scrolls by what is left: 50 px with 30 px of
    // growth left scrolls the list by 20.
    const qreal grow = qMin(-dy, qMax(0.0, (h.maximum - e) * b));
    e += grow / b;
    if (bar) bar->setValue(bar->value() + static_cast<int>(std::lround(-dy - grow)));
  } else {
    qreal rest = dy;
    if (bar) {
      // Downwards, the list goes back to its top first and only the rest lowers the sheet.
      const int back = qMin(bar->value() - bar->minimum(), static_cast<int>(std::lround(rest)));
      bar->setValue(bar->value() - back);
      rest -= back;
    }
    e -= rest / b;
  }
  // A dismissible sheet may be pulled all the way out; any other stops at its minimum.
  const qreal lowest = route_->options_.dismissible ? 0.0 : h.minimum;
  extent_.jumpTo(std::clamp(e, lowest, h.maximum));
}

void BottomSheetFrame::release() {
  dragging_ = false;
  // The route may have left the stack during the drag; it must then neither pop nor snap back over
  // its exit.
  if (!route_->isActive()) return;
  const SheetHeights h = route_->options_.heights.value_or(SheetHeights{1, 1, 1});
  const qreal e = extent();
  // With a minimum of 0.4, letting go below 0.2 closes the sheet.
  if (e < h.minimum * kSheetCloseShare && route_->options_.dismissible) {
    route_->pop();
    return;
  }
  // Snaps to the nearest of the three heights: with 0.4, 0.6 and 0.9, an extent of 0.7 goes to
  // 0.6. On a tie the one tried first stays.
  qreal target = h.minimum;
  for (const qreal point : {h.initial, h.maximum}) {
    if (std::abs(point - e) < std::abs(target - e)) target = point;
  }
  extent_.animateTo(target, kSnap, Curves::easeOutCubic());
}

void BottomSheetFrame::beginDrag(QPointF globalPos) {
  dragging_ = draggable() && route_->isActive();
  lastPos_ = globalPos;
}

void BottomSheetFrame::followScroll(QAbstractScrollArea* list) {
  // A scroll area receives its mouse events on the viewport, so that is where the filter has to
  // sit.
  list->viewport()->installEventFilter(this);
}

bool BottomSheetFrame::eventFilter(QObject* watched, QEvent* event) {
  auto* viewport = qobject_cast<QWidget*>(watched);
  auto* list = viewport ? qobject_cast<QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
  if (!list) return false;
  // A press on the list is the list's until the pointer has moved the
  // drag distance: a tap on a row stays a tap. From there on the drag is the
  // sheet's, counted from the press.
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* press = static_cast<QMouseEvent*>(event);
      if (press->button() != Qt::LeftButton) return false;
      listPress_ = draggable() && route_->isActive();
      // If the list ignores this press, it travels up to the frame's mousePressEvent(); the mark
      // stops it from starting a drag there at once.
      listPressPassing_ = true;
      lastPos_ = press->globalPosition();
      return false;
    }
    case QEvent::MouseMove: {
      const QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
      if (listPress_ && !dragging_ &&
          (at - lastPos_).manhattanLength() >= QApplication::startDragDistance()) {
        // Begins at the press and not at the current position, so the distance spent reaching the
        // threshold moves the sheet too.
        beginDrag(lastPos_);
      }
      if (!dragging_) return false;
      dragBy(at.y() - lastPos_.y(), list);
      lastPos_ = at;
      // Consumed, so the list does not act on the same movement.
      return true;
    }
    case QEvent::MouseButtonRelease:
      listPress_ = false;
      listPressPassing_ = false;
      if (!dragging_) return false;
      release();
      return true;
    default:
      return false;
  }
}

void BottomSheetFrame::mousePressEvent(QMouseEvent* event) {
  // Presses the content leaves alone start a drag; none reach the shade.
  // A press the followed list left alone waits for the drag distance there.
  event->accept();
  // Reading the mark also clears it, so it holds back one press only.
  const bool fromList = std::exchange(listPressPassing_, false);
  if (event->button() == Qt::LeftButton && !fromList) beginDrag(event->globalPosition());
}

void BottomSheetFrame::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!dragging_) return;
  // No list is passed, so a drag on the handle or on bare parts of the sheet moves the sheet
  // without scrolling.
  dragBy(event->globalPosition().y() - lastPos_.y(), nullptr);
  lastPos_ = event->globalPosition();
}

void BottomSheetFrame::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (dragging_) release();
}

void BottomSheetFrame::resizeEvent(QResizeEvent*) {
  // The content fills the sheet below the handle's strip.
  const int top = hasHandle() ? kHandleArea : 0;
  content_->setGeometry(0, top, width(), qMax(0, height() - top));
}

void BottomSheetFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A floating sheet is rounded all round; one on the bottom edge only at
  // its top.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, floating() ? -0.5 : kRadius);
  QPainterPath path;
  // For a sheet on the bottom edge the box reaches kRadius below the widget, where its lower
  // corners are clipped away. The half-pixel inset keeps the 1 px stroke inside the widget.
  path.addRoundedRect(box, kRadius, kRadius);
  p.setPen(QPen(kGlassStroke(), 1));
  p.setBrush(kDialogFill());
  p.drawPath(path);
  if (hasHandle()) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(QColor::fromRgba(kPalette().inkFaint), 0.55));
    p.drawRoundedRect(QRectF(width() / 2.0 - 18, 8, 36, 4), 2, 2);
  }
}

// ------------------------------------------------------------------- busy

OverlayRoute* pushBusyRoute(RootPageStack* stack, const QString& title, const QString& message) {
  // Neither the shade nor Escape closes this route, so the caller has to pop or remove the one
  // returned. The builder may capture by reference because push() runs it before returning.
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
      RouteOptions{RouteKind::dialog, false, busyBarrier, {}, 0});
}

}  // namespace tarnwick::app
