#pragma once
// The frameless window's own chrome: the 40 px title bar with the seal, the
// brand name and the three window buttons, and the invisible resize strips
// along the window's edges. Both act on the real window only through
// WindowChrome ("bridge/window"); without an installed one they do nothing.
#include <QCursor>
#include <QPointer>
#include <QWidget>

#include "app/async/scheduler.h"
#include "app/ui/observable.h"

namespace tarnwick::app {

class TextLabel;

// The caption band the runner is told about: the bar's height and the
// buttons' width.
inline constexpr int kTitleBarHeight = 40;
inline constexpr int kCaptionRightInset = 138;
inline constexpr int kWinButtonWidth = 46;

enum class Glyph { min, max, restore, close };

// Strokes `glyph` in an 11 x 11 box at `origin`.
void paintWindowGlyph(QPainter& painter, QPointF origin, Glyph glyph, const QColor& colour);

class WinButton : public QWidget {
  Q_OBJECT

 public:
  WinButton(QString name, Glyph glyph, std::function<void()> onTap, bool isClose,
            QWidget* parent = nullptr);

  QString name() const { return name_; }
  Glyph glyph() const { return glyph_; }
  void set(QString name, Glyph glyph);
  bool hovered() const { return hovered_; }
  QColor background() const;
  QColor glyphColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString name_;
  Glyph glyph_;
  std::function<void()> onTap_;
  bool isClose_;
  bool hovered_ = false;
  bool down_ = false;
};

class WindowTitleBar : public QWidget {
  Q_OBJECT

 public:
  explicit WindowTitleBar(QString title, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  // minimize, maximize or restore, close.
  QList<WinButton*> buttons() const { return {minimize_, middle_, close_}; }
  QWidget* dragArea() const { return drag_; }
  bool metricsSent() const { return metricsSent_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void followMaximized(bool maximized);

  QWidget* drag_;
  TextLabel* title_;
  WinButton* minimize_;
  WinButton* middle_;
  WinButton* close_;
  bool metricsSent_ = false;
  TimerHandle metricsTimer_;
};

// An invisible strip or corner that starts the system's resize loop.
class ResizeHandle : public QWidget {
  Q_OBJECT

 public:
  ResizeHandle(QString edge, Qt::CursorShape cursor, QWidget* parent = nullptr);
  QString edge() const { return edge_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString edge_;
};

class WindowResizeEdges : public QWidget {
  Q_OBJECT

 public:
  explicit WindowResizeEdges(QWidget* child, QWidget* parent = nullptr);

  QWidget* child() const { return child_; }
  // The handles, in stacking order; none while maximised.
  QList<ResizeHandle*> handles() const;
  // The handle under `pos` (the topmost), or nullptr.
  ResizeHandle* handleAt(QPoint pos) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  void followMaximized(bool maximized);

  QWidget* child_;
  QList<ResizeHandle*> handles_;
  bool maximized_ = false;
};

}  // namespace tarnwick::app
