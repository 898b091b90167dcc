/*
 * Runs a frameless window whose moving, resizing and maximising are driven from mouse events
 * caught by a filter on the whole application. The filter turns a left press into a hit test and
 * then hands the work to the system's move or resize, toggles maximising, or lets the event
 * through to the widget. Calls that act on the window do nothing until createHostWindow() has set
 * created_. State changes come back through changeEvent(), which tells the listener when the
 * maximised state differs from the one last reported.
 */
#include "runner/shell/host_window.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWindow>

namespace tarnwick::runner {
namespace {

Qt::Edges EdgesOf(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::kLeft: return Qt::LeftEdge;
    case WindowEdge::kRight: return Qt::RightEdge;
    case WindowEdge::kTop: return Qt::TopEdge;
    case WindowEdge::kBottom: return Qt::BottomEdge;
    case WindowEdge::kTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case WindowEdge::kTopRight: return Qt::TopEdge | Qt::RightEdge;
    case WindowEdge::kBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case WindowEdge::kBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case WindowEdge::kNone:
    case WindowEdge::kCaption: break;
  }
  return {};
}

// Relies on the enum keeping the eight borders in one unbroken run from kLeft to kBottomRight; a
// new value placed between them would count as a border.
bool IsBorder(WindowEdge edge) {
  return static_cast<int>(edge) >= static_cast<int>(WindowEdge::kLeft) &&
         static_cast<int>(edge) <= static_cast<int>(WindowEdge::kBottomRight);
}

}  // namespace

HostWindow::HostWindow() {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // Closing only hides the window, so its owner still decides when it is destroyed.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Presses on the application's widgets are looked at before they get
  // them, as the system asks a window where a press falls before the
  // window's content sees it.
  qApp->installEventFilter(this);
}

// The application object must outlive the window, because the filter is removed through qApp.
HostWindow::~HostWindow() { qApp->removeEventFilter(this); }

bool HostWindow::createHostWindow(const QString& title, const WindowRect& rect) {
  setWindowTitle(title);
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  setGeometry(rect.x, rect.y, rect.width, rect.height);
  // Set before onCreate() so that an override can already use calls guarded by created_, such as
  // setCaptionMetrics().
  created_ = true;
  return onCreate();
}

void HostWindow::showNormalWindow() { showNormal(); }

bool HostWindow::isMaximizedWindow() const { return created_ && isMaximized(); }

void HostWindow::minimizeWindow() {
  if (created_) showMinimized();
}

void HostWindow::toggleMaximize() {
  if (!created_) return;
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

void HostWindow::postCloseRequest() {
  // Queued, as a posted close message would be: the caller (a channel reply)
  // finishes first. Dropped when the window is gone by then.
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void HostWindow::setCaptionMetrics(double height, double rightInset) {
  if (!created_) return;
  caption_ = ClampCaptionMetrics(height, rightInset);
}

bool HostWindow::beginWindowDrag() {
  // windowHandle() stays null until the native window has been made, so a drag before that returns
  // false.
  if (!created_ || isMaximized() || windowHandle() == nullptr) return false;
  return windowHandle()->startSystemMove();
}

bool HostWindow::beginWindowResize(WindowEdge edge) {
  if (!created_ || isMaximized() || !IsBorder(edge) || windowHandle() == nullptr) return false;
  return windowHandle()->startSystemResize(EdgesOf(edge));
}

void HostWindow::setMaximizeListener(std::function<void(bool)> listener) {
  maximizeListener_ = std::move(listener);
  // Records what this listener is about to be told, so notifyMaximized() reports only later
  // differences. An empty listener is accepted and ends the reports.
  lastMaximized_ = isMaximizedWindow();
  if (maximizeListener_) maximizeListener_(lastMaximized_);
}

WindowEdge HostWindow::hitTest(QPointF position) const {
  // The decision is taken in physical pixels, where the border and the
  // caption band have the sizes the system would give them.
  const double scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
  // A scale of 1 is 96 dpi. At 1.5 the dpi is 144, a caption height of 40 becomes 60, and the
  // point (10, 4) is tested as (15, 6).
  const int dpi = static_cast<int>(96 * scale);
  HitTestInput input;
  input.width = static_cast<int>(width() * scale);
  input.height = static_cast<int>(height() * scale);
  input.borderWidth = BorderWidthForDpi(0, dpi);
  input.captionHeight = static_cast<int>(scale * caption_.height);
  input.captionRightInset = static_cast<int>(scale * caption_.rightInset);
  input.maximized = isMaximizedWindow();
  return HitTestFrame(input, static_cast<int>(position.x() * scale),
                      static_cast<int>(position.y() * scale));
}

// Returning true swallows the event; returning false lets the watched widget have it.
bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
      type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  // The filter sees every object in the application, so events for non-widgets and for other
  // top-level windows pass untouched.
  if (widget == nullptr || widget->window() != this) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (type == QEvent::MouseMove) {
    // The move starts once the pointer leaves the press point, so that a
    // double click in the caption band still reaches the window.
    if (!captionPressed_ || !(mouse->buttons() & Qt::LeftButton)) return false;
    // With a start distance of 10, a pointer 6 right and 3 down of the press gives 9 and is
    // swallowed; 6 and 4 gives 10 and starts the move.
    if ((mouse->globalPosition() - captionPressAt_).manhattanLength() <
        QApplication::startDragDistance()) {
      return true;
    }
    // Cleared first, so one press starts at most one move, even if the system refuses it.
    captionPressed_ = false;
    beginWindowDrag();
    return true;
  }
  if (type == QEvent::MouseButtonRelease) {
    const bool wasPressed = captionPressed_;
    captionPressed_ = false;
    return wasPressed && mouse->button() == Qt::LeftButton;
  }
  if (mouse->button() != Qt::LeftButton) return false;
  // The event's own position is relative to the watched child, so the global one is mapped into
  // this window.
  const WindowEdge edge = hitTest(mapFromGlobal(mouse->globalPosition()));
  if (edge == WindowEdge::kNone) return false;
  if (edge == WindowEdge::kCaption) {
    if (type == QEvent::MouseButtonDblClick) {
      captionPressed_ = false;
      toggleMaximize();
    } else {
      captionPressed_ = true;
      captionPressAt_ = mouse->globalPosition();
    }
    return true;
  }
  // A double click on a border is swallowed too, but starts no second resize.
  if (type == QEvent::MouseButtonPress) beginWindowResize(edge);
  return true;
}

void HostWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) notifyMaximized();
  QWidget::changeEvent(event);
}

void HostWindow::notifyMaximized() {
  const bool maximized = isMaximizedWindow();
  if (maximized == lastMaximized_) return;
  // Stored before the call, so a listener that changes the state again is compared with the newest
  // value.
  lastMaximized_ = maximized;
  if (maximizeListener_) maximizeListener_(maximized);
}

}  // namespace tarnwick::runner
