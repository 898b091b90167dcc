#pragma once

// Dialogs and bottom sheets as overlay routes on the root page stack.
//
// The root page stack is the area of the window below the title bar. A
// route covers it with a shade (its barrier) that keeps pointer input from
// the pages below, shows its content over it, keeps the keyboard focus
// inside while it is the top route, and completes its result when it leaves
// the stack. Nothing here runs a nested event loop: the caller's coroutine
// awaits the result.
//
//   const auto ok = co_await showGlassDialog<bool>(this, [](OverlayRoute* route) {
//     return new GlassDialog(tr("Sign out?"), GlassDialog::text(tr("...")),
//         {new GlassDialogAction(tr("Cancel"), [route] { route->pop(false); }),
//          new GlassDialogAction(tr("Sign out"), [route] { route->pop(true); }, true)});
//   });
//   if (ok.value_or(false)) ...
//
//   const Plans plans = co_await runWithBusy<Plans>(this, tr("Plans"),
//       [this] { return api_.plans(); }, tr("Loading plans..."));
//
// A bottom sheet rises from the bottom in its own frame of the dialog fill.
// Given heights, it stands on the bottom edge with its top corners rounded,
// opens at the initial one and the user drags it between the minimum and
// the maximum; it snaps to the nearest of the three when let go, and a drag
// well below the minimum closes it. Without heights it is as tall as its
// content and floats 12 px from the stack's sides and bottom, rounded all
// round.
//
//   RouteOptions sheet{RouteKind::bottomSheet};
//   sheet.heights = SheetHeights{0.82, 0.45, 0.95};
//   sheet.maxWidth = 640;
//   co_await showBottomSheet<QString>(this, build, sheet);

#include <QAbstractScrollArea>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <any>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "app/async/completion.h"
#include "app/ui/motion.h"

namespace tarnwick::app {

class BottomSheetFrame;
class OverlayRoute;

// A page covers the whole stack with its content (which paints its own
// background) and has no shade of its own.
enum class RouteKind { dialog, bottomSheet, page };

// The heights a draggable sheet takes, as fractions of the stack's height.
struct SheetHeights {
  qreal initial = 0.5;
  qreal minimum = 0.25;
  qreal maximum = 0.9;
  friend bool operator==(const SheetHeights&, const SheetHeights&) = default;
};

struct RouteOptions {
  RouteKind kind = RouteKind::dialog;
  // A tap on the barrier or Escape closes the route without a result; a
  // sheet also closes when dragged down.
  bool dismissible = true;
  // The shade's colour, read at paint time; kScrim by default.
  std::function<QColor()> barrier;
  // Bottom sheets: dragged between these heights; none: as tall as the
  // content, up to nine tenths of the stack.
  std::optional<SheetHeights> heights;
  // Bottom sheets: the widest the sheet gets, centred; 0: the stack's width.
  int maxWidth = 0;
};

// Builds a route's content; called with the route, whose pop() closes it.
using RouteBuilder = std::function<QWidget*(OverlayRoute* route)>;

class RootPageStack : public QWidget {
  Q_OBJECT

 public:
  explicit RootPageStack(QWidget* parent = nullptr);
  // Stops following the focus before the routes go: ~QWidget hides and
  // deletes the children afterwards, which moves the focus again.
  ~RootPageStack() override;

  // The page under every route (the root gate); replaces the previous one.
  void setPage(QWidget* page);
  QWidget* page() const { return page_; }

  // Pushes a route over the others and gives it the focus.
  OverlayRoute* push(const RouteBuilder& build, RouteOptions options = {});

  // Bottom to top.
  QList<OverlayRoute*> routes() const { return routes_; }
  OverlayRoute* top() const { return routes_.isEmpty() ? nullptr : routes_.back(); }

  // The outermost stack above `context` (the application's root one, not a
  // nested stack of a screen); nullptr when there is none.
  static RootPageStack* of(const QWidget* context);

 signals:
  void routesChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class OverlayRoute;
  void leave(OverlayRoute* route, std::any result, bool animated);
  void keepFocusInTop(QWidget* now);

  QPointer<QWidget> page_;
  QList<OverlayRoute*> routes_;
  QMetaObject::Connection focusWatch_;
};

class OverlayRoute : public QWidget {
  Q_OBJECT

 public:
  QWidget* content() const { return content_; }
  // The frame a bottom sheet's content lies in; nullptr for a dialog.
  BottomSheetFrame* sheet() const { return sheet_; }
  RouteKind kind() const { return options_.kind; }
  bool dismissible() const { return options_.dismissible; }
  // The barrier's colour at full strength, and its entrance 0..1.
  QColor barrierColour() const;
  qreal barrierOpacity() const { return fadeIn_.value().toDouble(); }
  // True while the route is on its stack.
  bool isActive() const { return active_; }

  // Leaves the stack and completes the result with `result` (an empty
  // std::any: no value), wherever the route lies in the stack; a sheet then
  // slides away. Does nothing once the route has left.
  void pop(std::any result = {});
  // Leaves at once without a result and without the exit motion.
  void remove();

  // Completes with the value the route was popped with when it leaves.
  Completion<std::any> result() const { return result_; }

  // Where the content (a sheet's frame) goes in an area of `size`.
  QRect contentRect(QSize size) const;

  static constexpr std::chrono::milliseconds kFadeIn{150};
  static constexpr std::chrono::milliseconds kSheetEnter{250};
  static constexpr std::chrono::milliseconds kSheetExit{200};
  // A press on the shade this soon after the route came was aimed at what
  // lay there before (a dialog that opened by itself under a click, the
  // second half of a double click): the shade keeps it from the page below
  // but does not close the route.
  static constexpr std::chrono::milliseconds kShadeSettle{500};

 protected:
  // A layout request from the content (its size hint changed) places it anew.
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  friend class RootPageStack;
  friend class BottomSheetFrame;
  OverlayRoute(RouteOptions options, RootPageStack* stack);
  void setContent(QWidget* content);
  void takeFocus();
  QList<QWidget*> focusables() const;
  void leaveStack(std::any result, bool animated);
  // After the stack let go: goes now or, a sheet, after sliding away.
  void leaveStack(bool animated);
  void placeContent();

  RouteOptions options_;
  QPointer<RootPageStack> stack_;
  QWidget* content_ = nullptr;
  BottomSheetFrame* sheet_ = nullptr;
  QPointer<QWidget> returnFocus_;
  Completion<std::any> result_;
  MotionDriver fadeIn_{0.0};
  qint64 shownAtMs_ = 0;
  bool active_ = true;
};

// The frame of a bottom sheet: the dialog fill with a hairline in the glass
// stroke, rounded at the top (all round when it floats), a drag handle
// while it can be dragged, and the content below. It keeps the sheet's height: the extent
// is the share of the stack's height it takes (of its content's height
// when it has no heights), from which a drag moves it and to which a snap
// brings it back.
class BottomSheetFrame : public QWidget {
  Q_OBJECT

 public:
  QWidget* content() const { return content_; }
  bool draggable() const;
  bool hasHandle() const { return draggable(); }

  // The extent now (entry and exit aside); for tests.
  qreal extent() const { return extent_.value().toDouble(); }
  // 0 while below the stack, 1 once in place.
  qreal shown() const { return shown_.value().toDouble(); }
  bool isSettling() const { return extent_.isRunning(); }

  // Lets drags in `list` move the sheet first: up until the maximum, then
  // the list scrolls; down, the list scrolls back to its top, then the
  // sheet goes down. A sheet with heights follows the first scroll area of
  // its content by itself.
  void followScroll(QAbstractScrollArea* list);

  // A sheet without heights floats this far from the stack's edges.
  bool floating() const;
  static constexpr int kFloatMargin = 12;

  static constexpr qreal kRadius = 12;
  static constexpr int kHandleArea = 20;
  static constexpr std::chrono::milliseconds kSnap{220};

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class OverlayRoute;
  friend class RootPageStack;
  BottomSheetFrame(QWidget* content, OverlayRoute* route);

  // Lengths in the stack's pixels: the height the extent stands for, and
  // the sheet's height and its drop below its place at `extent`.
  qreal base() const;
  int heightAt(qreal extent) const;
  int dropAt(qreal extent) const;
  QRect placeIn(QSize area) const;
  int margin() const;
  int widthIn(int areaWidth) const;
  int contentHeight(int width) const;

  // A drag by `dy` pixels (down is positive); the list, when given, takes
  // what the sheet does not.
  void dragBy(qreal dy, QAbstractScrollArea* list);
  void release();
  void beginDrag(QPointF globalPos);

  OverlayRoute* route_;
  QWidget* content_;
  MotionDriver extent_{1.0};
  MotionDriver shown_{0.0};
  bool dragging_ = false;
  bool listPress_ = false;         // a press on the followed list, not yet a drag
  bool listPressPassing_ = false;  // that press, on its way up to this frame
  QPointF lastPos_;
};

// The shade of the busy dialog: black at 54 %.
QColor busyBarrier();

// Pushes the busy dialog (not dismissible) with `title` and a spinner beside
// `message`; returns its route.
OverlayRoute* pushBusyRoute(RootPageStack* stack, const QString& title, const QString& message);

// Awaits `route`'s result as a T: none when it left without a value (or
// with a value of another type).
template <typename T>
QCoro::Task<std::optional<T>> routeResult(Completion<std::any> result) {
  const std::any value = co_await result;
  if (const T* v = std::any_cast<T>(&value)) co_return *v;
  co_return std::nullopt;
}

// Pushes a route on the root page stack above `context` and awaits its
// result as a T; none without a stack.
template <typename T>
QCoro::Task<std::optional<T>> showRoute(QWidget* context, RouteBuilder builder,
                                        RouteOptions options) {
  RootPageStack* stack = RootPageStack::of(context);
  if (!stack) co_return std::nullopt;
  co_return co_await routeResult<T>(stack->push(builder, std::move(options))->result());
}

// Opens a modal dialog and completes with the value it is popped with;
// none when the barrier or Escape closed it (only while
// `barrierDismissible`).
template <typename T>
QCoro::Task<std::optional<T>> showGlassDialog(QWidget* context, RouteBuilder builder,
                                              bool barrierDismissible = true) {
  return showRoute<T>(context, std::move(builder),
                      RouteOptions{RouteKind::dialog, barrierDismissible, {}, {}, 0});
}

// The same for a sheet that rises from the bottom of the stack.
template <typename T>
QCoro::Task<std::optional<T>> showBottomSheet(QWidget* context, RouteBuilder builder,
                                              bool dismissible = true) {
  return showRoute<T>(context, std::move(builder),
                      RouteOptions{RouteKind::bottomSheet, dismissible, {}, {}, 0});
}

// Pushes a full page over the stack (Escape closes it without a result).
template <typename T>
QCoro::Task<std::optional<T>> showPage(QWidget* context, RouteBuilder builder) {
  return showRoute<T>(
      context, std::move(builder),
      RouteOptions{RouteKind::page, true, [] { return QColor(Qt::transparent); }, {}, 0});
}

// A sheet with heights and a maximum width (`options.kind` is set here).
template <typename T>
QCoro::Task<std::optional<T>> showBottomSheet(QWidget* context, RouteBuilder builder,
                                              RouteOptions options) {
  options.kind = RouteKind::bottomSheet;
  return showRoute<T>(context, std::move(builder), std::move(options));
}

// Runs `action` under the busy dialog, which goes (at once, without a
// result) when the action ends, before its value or its failure reaches the
// caller. Another way may have taken the dialog off already.
template <typename T>
QCoro::Task<T> runWithBusy(QWidget* context, QString title, std::function<QCoro::Task<T>()> action,
                           QString message) {
  QPointer<OverlayRoute> route;
  if (RootPageStack* stack = RootPageStack::of(context)) {
    route = pushBusyRoute(stack, title, message);
  }
  // The action's task is awaited by name: awaiting a temporary inside a
  // try block is miscompiled by GCC 12 (the temporary is destroyed twice).
  QCoro::Task<T> running = action();
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await running;
    } catch (...) {
      failure = std::current_exception();
    }
    if (route) route->remove();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await running);
    } catch (...) {
      failure = std::current_exception();
    }
    if (route) route->remove();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
  }
}

}  // namespace tarnwick::app
