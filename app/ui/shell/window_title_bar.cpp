/*
 * Paints the frameless window's title bar and turns mouse input on it and on the window's borders
 * into calls on the installed WindowChrome. Clicks, drags and border presses look up
 * WindowChrome::current() at that moment and do nothing without one. A click on maximise does not
 * change the views itself: the state comes back through chrome->maximized, which switches the
 * middle button and hides or shows the resize handles. That link is made only in the constructors,
 * so the chrome must be installed before these widgets are built.
 */
#include "app/ui/shell/window_title_bar.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "app/async/current_scheduler.h"
#include "app/ui/device_pixels.h"
#include "app/ui/seal_logo.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"
#include "app/ui/window_chrome.h"

namespace tarnwick::app {

namespace {

using namespace std::chrono_literals;

// Read from the palette at each call, so a repaint after a palette change picks up the new ink.
QColor inkSoft() { return QColor::fromRgba(kPalette().inkSoft); }

// The free width of the bar: moves the window on a drag and maximises or
// restores it on a double click.
class DragArea : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    pressed_ = event->button() == Qt::LeftButton;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // A move has no button of its own, so the held ones are asked: if a release never arrived
    // here, a later bare move must not start a drag.
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    // One press starts one drag at most; further moves wait for the next press.
    pressed_ = false;
    if (WindowChrome* chrome = WindowChrome::current()) chrome->startDrag();
  }
  void mouseReleaseEvent(QMouseEvent*) override { pressed_ = false; }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // Qt reports the second press as a double click, not as a press. With pressed_ clear, moving
    // on with the button still held does not drag the window just toggled.
    pressed_ = false;
    if (WindowChrome* chrome = WindowChrome::current()) chrome->toggleMaximize();
  }

 private:
  bool pressed_ = false;
};

void withChrome(void (WindowChrome::*op)()) {
  if (WindowChrome* chrome = WindowChrome::current()) (chrome->*op)();
}

}  // namespace

void paintWindowGlyph(QPainter& painter, QPointF origin, Glyph glyph, const QColor& colour) {
  constexpr qreal w = 11;
  constexpr qreal h = 11;
  painter.save();
  // In device pixels, each line on whole pixels: a 1.1 px line drawn as it
  // falls would smear over two pixel rows at a pixel ratio of 1.
  const qreal s = alignToDevicePixels(painter, origin);
  const qreal stroke = deviceStroke(1.1, s);
  const auto at = [s, stroke](qreal x, qreal y) {
    return QPointF(snapStrokeCentre(x * s, stroke), snapStrokeCentre(y * s, stroke));
  };
  // A straight stroke with square ends, filled as the rectangle it covers.
  const auto polyline = [&](std::initializer_list<QPointF> points) {
    // Growing a segment by half the stroke on each side also fills the corners: at stroke 1, (0.5,
    // 0.5) to (10.5, 0.5) covers x 0 to 11 and y 0 to 1. Segments must be horizontal or vertical;
    // a slanted one would fill its whole bounding box.
    const qreal half = stroke / 2;
    // b starts one past the first point, so the list must not be empty; a single point draws
    // nothing.
    for (auto a = points.begin(), b = a + 1; b != points.end(); ++a, ++b) {
      painter.fillRect(QRectF(QPointF(std::min(a->x(), b->x()) - half, std::min(a->y(), b->y()) - half),
                              QPointF(std::max(a->x(), b->x()) + half, std::max(a->y(), b->y()) + half)),
                       colour);
    }
  };
  switch (glyph) {
    case Glyph::min:
      polyline({at(0, h / 2), at(w, h / 2)});
      break;
    case Glyph::max:
      polyline({at(0.5, 0.5), at(w - 0.5, 0.5), at(w - 0.5, h - 0.5), at(0.5, h - 0.5), at(0.5, 0.5)});
      break;
    case Glyph::restore:
      // The front window is an 8 by 8 square from (0.5, 2.5) to (8.5, 10.5). The one behind is the
      // same square moved 2 right and 2 up, left open where the front one hides it.
      polyline({at(0.5, 2.5), at(w - 2.5, 2.5), at(w - 2.5, h - 0.5), at(0.5, h - 0.5), at(0.5, 2.5)});
      // The window behind.
      polyline({at(2.5, 2), at(2.5, 0.5), at(w - 0.5, 0.5), at(w - 0.5, h - 2.5), at(w - 2, h - 2.5)});
      break;
    case Glyph::close: {
      // Diagonals cannot lie on whole pixels; their ends do.
      painter.setRenderHint(QPainter::Antialiasing);
      // The pen width is in device pixels like the coordinates, and the square caps reach half a
      // stroke past the ends, as the filled rectangles do.
      QPen pen(colour, stroke);
      pen.setCapStyle(Qt::SquareCap);
      painter.setPen(pen);
      painter.drawLine(at(0.5, 0.5), at(w - 0.5, h - 0.5));
      painter.drawLine(at(w - 0.5, 0.5), at(0.5, h - 0.5));
      break;
    }
  }
  painter.restore();
}

WinButton::WinButton(QString name, Glyph glyph, std::function<void()> onTap, bool isClose,
                     QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)), isClose_(isClose) {
  // Three buttons of 46 make up the 138 of kCaptionRightInset, where the top resize strip ends;
  // the two constants must change together.
  setFixedSize(kWinButtonWidth, kTitleBarHeight);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::ArrowCursor);
  set(std::move(name), glyph);
}

// Changes the look and the object name but not onTap_: the middle button toggles in both states. A
// lookup by "windowButton:maximize" finds nothing while the name is "restore".
void WinButton::set(QString name, Glyph glyph) {
  name_ = std::move(name);
  glyph_ = glyph;
  setObjectName(QStringLiteral("windowButton:") + name_);
  setAccessibleName(objectName());
  update();
}

QColor WinButton::background() const {
  // Without hover nothing is filled in, and the bar's own background shows through.
  if (!hovered_) return Qt::transparent;
  return QColor::fromRgba(isClose_ ? kPalette().dangerFill : kPalette().glassFillStrong);
}

QColor WinButton::glyphColour() const {
  return hovered_ && isClose_ ? QColor(Qt::white) : inkSoft();
}

void WinButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background());
  // In a 46 by 40 button the glyph's box starts at (17.5, 14.5), half a pixel off the grid at a
  // ratio of 1; paintWindowGlyph does the aligning.
  paintWindowGlyph(painter, QPointF((width() - 11) / 2.0, (height() - 11) / 2.0), glyph_,
                   glyphColour());
}

void WinButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void WinButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// Qt's default double-click handler calls this too, so the second of two quick clicks counts as a
// tap as well.
void WinButton::mousePressEvent(QMouseEvent* event) { down_ = event->button() == Qt::LeftButton; }

void WinButton::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that took the press, even from outside it, so sliding off
  // the button before letting go cancels the tap.
  const bool tap = down_ && rect().contains(event->position().toPoint());
  down_ = false;
  if (tap && onTap_) onTap_();
}

WindowTitleBar::WindowTitleBar(QString title, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("windowTitleBar"));
  setFixedHeight(kTitleBarHeight);
  drag_ = new DragArea(this);
  drag_->setObjectName(QStringLiteral("windowDragArea"));
  auto* dragRow = new QHBoxLayout(drag_);
  dragRow->setContentsMargins(12, 0, 0, 0);
  dragRow->setSpacing(0);
  auto* seal = new SealLogo(18, SealMood::logo, true);
  seal->setClipRadius(6);
  // The seal and the title are part of the drag area, not targets of their own.
  seal->setAttribute(Qt::WA_TransparentForMouseEvents);
  dragRow->addWidget(seal);
  dragRow->addSpacing(9);
  title_ = new TextLabel(std::move(title), TextStyle{12.5, 700});
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dragRow->addWidget(title_, 1);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(drag_, 1);
  minimize_ = new WinButton(QStringLiteral("minimize"), Glyph::min,
                            [] { withChrome(&WindowChrome::minimize); }, false);
  middle_ = new WinButton(QStringLiteral("maximize"), Glyph::max,
                          [] { withChrome(&WindowChrome::toggleMaximize); }, false);
  close_ = new WinButton(QStringLiteral("close"), Glyph::close,
                         [] { withChrome(&WindowChrome::close); }, true);
  // The buttons are made without a parent; adding them to the bar's layout makes the bar their
  // owner.
  for (WinButton* b : buttons()) row->addWidget(b);

  if (WindowChrome* chrome = WindowChrome::current()) {
    chrome->ensureWired();
    // The present state is applied by hand, so a bar built in a window already maximised starts
    // with the restore glyph.
    followMaximized(chrome->maximized);
    chrome->maximized.listen(this, [this](const bool& on) { followMaximized(on); });
  }
}

void WindowTitleBar::setTitle(const QString& title) { title_->setText(title); }

void WindowTitleBar::followMaximized(bool maximized) {
  if (maximized) {
    middle_->set(QStringLiteral("restore"), Glyph::restore);
  } else {
    middle_->set(QStringLiteral("maximize"), Glyph::max);
  }
}

void WindowTitleBar::showEvent(QShowEvent*) {
  // The caption band goes to the runner once, right after the first frame;
  // until then it works with its own defaults.
  if (metricsSent_ || !WindowChrome::current()) return;
  // Set before the timer fires, so hiding and showing again in between queues no second send.
  // Without a chrome it stays false and a later show tries again.
  metricsSent_ = true;
  metricsTimer_ = scheduler().singleShot(0ms, [] {
    if (WindowChrome* chrome = WindowChrome::current()) chrome->pushMetrics();
  });
}

void WindowTitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBgSoft());
  painter.fillRect(QRect(0, height() - 1, width(), 1), kGlassStroke());
}

ResizeHandle::ResizeHandle(QString edge, Qt::CursorShape cursor, QWidget* parent)
    : QWidget(parent), edge_(std::move(edge)) {
  setObjectName(QStringLiteral("resizeHandle:") + edge_);
  setCursor(cursor);
}

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Acts on the press, as the system's resize runs while the button is held.
  if (WindowChrome* chrome = WindowChrome::current()) chrome->startResize(edge_);
}

WindowResizeEdges::WindowResizeEdges(QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
  // The child lies under the handles and now belongs to this widget.
  child_->setParent(this);
  // The order of the table: later handles lie above earlier ones, so the
  // corners win over the strips. There is no top-right corner: nothing may
  // cover the window buttons.
  const std::pair<const char*, Qt::CursorShape> edges[] = {
      {"left", Qt::SizeHorCursor},      {"right", Qt::SizeHorCursor},
      {"top", Qt::SizeVerCursor},       {"bottom", Qt::SizeVerCursor},
      {"topLeft", Qt::SizeFDiagCursor}, {"bottomLeft", Qt::SizeBDiagCursor},
      {"bottomRight", Qt::SizeFDiagCursor}};
  // place() pairs its rectangles with these handles by index, so both tables must keep the same
  // order.
  for (const auto& [edge, cursor] : edges) {
    handles_.append(new ResizeHandle(QString::fromLatin1(edge), cursor, this));
  }
  if (WindowChrome* chrome = WindowChrome::current()) {
    // Only after the handles exist: followMaximized() walks handles_, and an earlier call would
    // leave them showing in a maximised window.
    followMaximized(chrome->maximized);
    chrome->maximized.listen(this, [this](const bool& on) { followMaximized(on); });
  }
  place();
}

QList<ResizeHandle*> WindowResizeEdges::handles() const {
  return maximized_ ? QList<ResizeHandle*>{} : handles_;
}

ResizeHandle* WindowResizeEdges::handleAt(QPoint pos) const {
  // Kept in a variable because handles() returns a new list each time, and rbegin() and rend()
  // must come from the same one.
  const QList<ResizeHandle*> shown = handles();
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if ((*it)->geometry().contains(pos)) return *it;
  }
  return nullptr;
}

void WindowResizeEdges::followMaximized(bool maximized) {
  maximized_ = maximized;
  for (ResizeHandle* h : handles_) h->setVisible(!maximized);
}

void WindowResizeEdges::resizeEvent(QResizeEvent*) { place(); }

void WindowResizeEdges::place() {
  const int w = width();
  const int h = height();
  child_->setGeometry(rect());
  // At 800 by 600 the top strip is 662 wide and ends where the buttons begin, and the right strip
  // runs from y 40 for 560. The max() calls keep a very small window from giving negative sizes.
  const QRect areas[] = {
      QRect(0, 0, 6, h),                                              // left
      QRect(w - 6, kTitleBarHeight, 6, std::max(0, h - kTitleBarHeight)),  // right
      QRect(0, 0, std::max(0, w - kCaptionRightInset), 6),            // top
      QRect(0, h - 6, w, 6),                                          // bottom
      QRect(0, 0, 12, 12),                                            // topLeft
      QRect(0, h - 12, 12, 12),                                       // bottomLeft
      QRect(w - 12, h - 12, 12, 12),                                  // bottomRight
  };
  for (int i = 0; i < handles_.size(); ++i) {
    handles_[i]->setGeometry(areas[i]);
    // Raising in table order puts them all above the child and the corners on top.
    handles_[i]->raise();
  }
}

}  // namespace tarnwick::app
