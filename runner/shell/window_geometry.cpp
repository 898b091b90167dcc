/*
 * Pure integer and floating-point arithmetic on values the caller supplies, with no window handle
 * and no state kept between calls. A press goes through HitTestFrame to a WindowEdge, which
 * EdgeToHitTest turns into the system's number. The rectangle functions each work from one
 * screen's figures.
 */
#include "runner/shell/window_geometry.h"

#include <algorithm>

namespace tarnwick::runner {

WindowEdge HitTestFrame(const HitTestInput& in, int x, int y) {
  if (in.width <= 0 || in.height <= 0) return WindowEdge::kNone;
  const int inset = std::max(0, in.captionRightInset);
  bool inCaption = false;
  if (in.captionHeight > 0 && y < in.captionHeight) {
    // The application's buttons at the right end of the caption get their
    // clicks even at the window's edge: no resize there.
    if (x >= in.width - inset) return WindowEdge::kNone;
    // Only remembered here, because a border press inside the band must still win: at y = 2 with a
    // border of 6 the answer is kTop, not kCaption.
    inCaption = true;
  }
  const int b = in.borderWidth;
  if (!in.maximized && b > 0) {
    const bool left = x < b;
    const bool right = x >= in.width - b;
    // Corners come before the plain edges, since a corner press satisfies both tests and would
    // otherwise resize in one direction only.
    if (y < b) {
      if (left) return WindowEdge::kTopLeft;
      if (right) return WindowEdge::kTopRight;
    }
    if (y >= in.height - b) {
      if (left) return WindowEdge::kBottomLeft;
      if (right) return WindowEdge::kBottomRight;
    }
    if (y < b) return WindowEdge::kTop;
    if (y >= in.height - b) return WindowEdge::kBottom;
    if (left) return WindowEdge::kLeft;
    if (right) return WindowEdge::kRight;
  }
  return inCaption ? WindowEdge::kCaption : WindowEdge::kNone;
}

int EdgeToHitTest(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::kCaption: return 2;
    case WindowEdge::kLeft: return 10;
    case WindowEdge::kRight: return 11;
    case WindowEdge::kTop: return 12;
    case WindowEdge::kTopLeft: return 13;
    case WindowEdge::kTopRight: return 14;
    case WindowEdge::kBottom: return 15;
    case WindowEdge::kBottomLeft: return 16;
    case WindowEdge::kBottomRight: return 17;
    case WindowEdge::kNone: break;
  }
  return 1;
}

int BorderWidthForDpi(int frameMetric, int dpi) {
  // Integer division rounds down: 120 dpi gives 720 / 96 = 7.
  return std::max(frameMetric, dpi * 6 / 96);
}

WindowRect InitialWindowRect(bool haveWorkArea, const WindowRect& work, double scale,
                             const WindowRect& defaults) {
  if (!haveWorkArea) return defaults;
  // Written as a negation so that NaN, as well as zero and negatives, falls back to 1.0 before the
  // divisions below.
  if (!(scale > 0)) scale = 1.0;
  const int workWidth = static_cast<int>(work.width / scale);
  const int workHeight = static_cast<int>(work.height / scale);
  // A work height of 700 gives 688; 500 gives 488, raised to 600, so the window can be taller than
  // the screen.
  const int height = std::clamp(workHeight - 12, 600, 820);
  const int width = std::min(workWidth, 1120);
  WindowRect rect;
  rect.width = width;
  rect.height = height;
  rect.x = static_cast<int>(work.x / scale) + std::max(0, (workWidth - width) / 2);
  // The max keeps an overhanging window's top at the work area's top instead of above it.
  rect.y = static_cast<int>(work.y / scale) + std::max(0, (workHeight - height) / 2);
  return rect;
}

WindowRect MinimumTrackSize(int dpi) {
  if (dpi == 0) dpi = 96;
  return {0, 0, static_cast<int>(kMinimumWidth * dpi / 96.0),
          static_cast<int>(kMinimumHeight * dpi / 96.0)};
}

WindowRect MonitorWorkArea(const WindowRect& monitor, const WindowRect& work) {
  if (work.width <= 0 || work.height <= 0) return {0, 0, monitor.width, monitor.height};
  // Subtracting the monitor's origin makes the position relative: work x 1980 on a monitor at 1920
  // gives 60.
  return {work.x - monitor.x, work.y - monitor.y, work.width, work.height};
}

CaptionMetrics ClampCaptionMetrics(double height, double rightInset) {
  return {std::clamp(height, 0.0, 200.0), std::clamp(rightInset, 0.0, 600.0)};
}

}  // namespace tarnwick::runner
