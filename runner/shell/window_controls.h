#pragma once

// What the "bridge/window" host asks of the main window: the operations
// only the runner can do for the application's self-drawn frame. The main
// window implements it; tests put a recording window in its place.

#include <functional>

#include "runner/shell/window_geometry.h"

namespace tarnwick::runner {

class WindowControls {
 public:
  virtual ~WindowControls() = default;

  virtual void minimizeWindow() = 0;
  // Restores a maximised window, maximises any other.
  virtual void toggleMaximize() = 0;
  virtual bool isMaximizedWindow() const = 0;
  // Asks the window to close on a later turn of the event loop, through its
  // usual close decision.
  virtual void postCloseRequest() = 0;
  // The system's move, or its resize from a border; nothing when maximised.
  virtual bool beginWindowDrag() = 0;
  virtual bool beginWindowResize(WindowEdge edge) = 0;
  // Logical pixels; the window bounds them.
  virtual void setCaptionMetrics(double height, double rightInset) = 0;
  // Replaces the listener and tells it the current state at once; later it
  // hears every change.
  virtual void setMaximizeListener(std::function<void(bool maximized)> listener) = 0;
};

}  // namespace tarnwick::runner
