#pragma once

// The frameless top-level window the application draws into, title bar and
// window buttons included. The window keeps the system's move, resize and
// maximise: a press in the resize border starts a system resize, a press in
// the caption band (the top of the window, less the application's buttons
// at its right end) starts a system move once the pointer moves, and a
// double click there maximises or restores. Presses anywhere else go to the application.

#include <QWidget>
#include <functional>

#include "runner/shell/window_controls.h"
#include "runner/shell/window_geometry.h"

namespace tarnwick::runner {

class HostWindow : public QWidget, public WindowControls {
 public:
  HostWindow();
  ~HostWindow() override;

  // Sets the title, the minimum size and the first rectangle (logical
  // pixels), and runs onCreate(). The window stays hidden. False when
  // onCreate() fails.
  bool createHostWindow(const QString& title, const WindowRect& rect);
  bool created() const { return created_; }

  void showNormalWindow();
  bool isMaximizedWindow() const override;
  void minimizeWindow() override;
  void toggleMaximize() override;
  void postCloseRequest() override;

  // Bounds the metrics and keeps them; nothing before the window exists.
  void setCaptionMetrics(double height, double rightInset) override;
  CaptionMetrics captionMetrics() const { return caption_; }

  // Starts the system's move (not when maximised) or its resize from
  // `edge` (a border, not when maximised). False when the system refused
  // or there was nothing to start.
  bool beginWindowDrag() override;
  bool beginWindowResize(WindowEdge edge) override;

  // Replaces the listener and tells it the current state at once; later it
  // hears every change.
  void setMaximizeListener(std::function<void(bool maximized)> listener) override;

  // Where a point in logical pixels relative to the window falls.
  WindowEdge hitTest(QPointF position) const;

 protected:
  // Runs when the window exists; the base does nothing and succeeds.
  virtual bool onCreate() { return true; }

  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void notifyMaximized();

  bool created_ = false;
  CaptionMetrics caption_;
  // A press in the caption band that may become a move.
  bool captionPressed_ = false;
  QPointF captionPressAt_;
  std::function<void(bool)> maximizeListener_;
  bool lastMaximized_ = false;
};

}  // namespace tarnwick::runner
