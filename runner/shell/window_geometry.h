#pragma once

// The main window's geometry decisions as plain functions: where a press
// falls in the frameless frame, the first rectangle, the minimum size, the
// maximised placement and the caption metrics' bounds. All sizes are in
// pixels of the unit the caller says.

#include <cstdint>

namespace tarnwick::runner {

// A region of the window's frame.
enum class WindowEdge : int {
  kNone = 0,
  kCaption = 1,
  kLeft = 2,
  kRight = 3,
  kTop = 4,
  kBottom = 5,
  kTopLeft = 6,
  kTopRight = 7,
  kBottomLeft = 8,
  kBottomRight = 9,
};

// The facts of one hit test, all in physical pixels.
struct HitTestInput {
  int width = 0;
  int height = 0;
  int borderWidth = 0;
  int captionHeight = 0;
  int captionRightInset = 0;
  bool maximized = false;
};

// Where (x, y), relative to the window's top left, falls. The top border
// wins over the caption band; the caption's right inset (the application's
// window buttons) is neither caption nor border; a maximised window has no
// borders.
WindowEdge HitTestFrame(const HitTestInput& input, int x, int y);

// The system's hit-test code for an edge (client 1, caption 2, left 10 ...
// bottom-right 17); none and anything unknown give client.
int EdgeToHitTest(WindowEdge edge);

// The resize border at `dpi`: the larger of the frame metric and 6 logical
// pixels.
int BorderWidthForDpi(int frameMetric, int dpi);

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

// The first rectangle in logical pixels from the primary screen's work area
// in physical pixels and its scale: as tall as the work area less 12 within
// 600..820, as wide as it within 1120, centred. Without a work area
// (`haveWorkArea` false), `defaults` unchanged.
WindowRect InitialWindowRect(bool haveWorkArea, const WindowRect& workArea, double scale,
                             const WindowRect& defaults);

// The default first rectangle asked for (origin 10, 10; 1120 x 820).
inline constexpr WindowRect kDefaultWindowRect{10, 10, 1120, 820};

// The smallest window in logical pixels.
inline constexpr int kMinimumWidth = 420;
inline constexpr int kMinimumHeight = 560;
// The minimum in physical pixels at `dpi` (0 counts as 96).
WindowRect MinimumTrackSize(int dpi);

// The maximised placement relative to the monitor: its work area, or the
// whole monitor when the work area is empty.
WindowRect MonitorWorkArea(const WindowRect& monitor, const WindowRect& work);

// The caption band before the application sets its own, in logical pixels.
inline constexpr double kDefaultCaptionHeight = 40.0;
inline constexpr double kDefaultCaptionRightInset = 140.0;

struct CaptionMetrics {
  double height = kDefaultCaptionHeight;
  double rightInset = kDefaultCaptionRightInset;
  bool operator==(const CaptionMetrics&) const = default;
};

// Height within 0..200, right inset within 0..600.
CaptionMetrics ClampCaptionMetrics(double height, double rightInset);

}  // namespace tarnwick::runner
