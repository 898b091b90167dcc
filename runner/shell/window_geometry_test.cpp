/*
 * Checks the geometry and decision functions by calling them directly with fixed numbers, so no
 * window is created. Most tests walk a table of cases, comparing each result with a value worked
 * out by hand and attaching the inputs or a label to a failure. Cases sit on both sides of a limit
 * where an off-by-one would show.
 */
#include "runner/shell/window_geometry.h"

#include <gtest/gtest.h>

#include <ostream>

#include "runner/shell/window_decisions.h"

namespace tarnwick::runner {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WindowRect, outside the anonymous one below. Without it a failed comparison would print the
// rectangle as raw bytes.
void PrintTo(const WindowRect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << "}";
}

namespace {

// A 1000 x 700 window at 100 %: border 6, caption band 40 with a 140 inset.
HitTestInput Window(bool maximized = false) {
  // Positional initialisation: the values follow the member order of HitTestInput, so reordering
  // that struct changes what every case here means.
  return {1000, 700, 6, 40, 140, maximized};
}

// The band and inset limits are half-open: with width 1000 and inset 140 the buttons start at x =
// 860, so 859 is still caption, and y = 39 is the band's last row. Likewise a border of 6 covers x
// from 0 to 5 on the left and from 994 on the right.
TEST(HitTestFrameTest, PressesMapToTheSystemsRegions) {
  struct Case {
    const char* what;
    HitTestInput input;
    int x;
    int y;
    WindowEdge edge;
  };
  const HitTestInput w = Window();
  const HitTestInput max = Window(true);
  const Case cases[] = {
      {"client area", w, 500, 300, WindowEdge::kNone},
      {"caption band", w, 500, 20, WindowEdge::kCaption},
      {"caption band just left of the inset", w, 859, 39, WindowEdge::kCaption},
      {"below the caption band", w, 500, 40, WindowEdge::kNone},
      {"inside the caption's right inset", w, 860, 20, WindowEdge::kNone},
      {"top-right corner inside the inset: no resize", w, 999, 0, WindowEdge::kNone},
      {"2 px below the top edge, mid caption: resize wins", w, 500, 2, WindowEdge::kTop},
      {"top-left corner", w, 0, 0, WindowEdge::kTopLeft},
      {"left border in the caption band", w, 3, 20, WindowEdge::kLeft},
      {"left border", w, 5, 300, WindowEdge::kLeft},
      {"just inside the left border", w, 6, 300, WindowEdge::kNone},
      {"right border", w, 994, 300, WindowEdge::kRight},
      {"bottom border", w, 500, 699, WindowEdge::kBottom},
      {"bottom-left corner", w, 2, 695, WindowEdge::kBottomLeft},
      {"bottom-right corner", w, 999, 699, WindowEdge::kBottomRight},
      {"maximised: no border at the top", max, 500, 2, WindowEdge::kCaption},
      {"maximised: no border at the bottom", max, 999, 699, WindowEdge::kNone},
      {"maximised: no border at the left", max, 0, 300, WindowEdge::kNone},
      {"no caption band", {1000, 700, 6, 0, 140, false}, 500, 20, WindowEdge::kNone},
      {"negative inset counts as none", {1000, 700, 6, 40, -5, false}, 990, 20,
       WindowEdge::kCaption},
      {"no border width", {1000, 700, 0, 40, 140, false}, 0, 300, WindowEdge::kNone},
      {"empty window", {0, 700, 6, 40, 140, false}, 0, 0, WindowEdge::kNone},
      {"top-right corner with no inset", {1000, 700, 6, 40, 0, false}, 999, 0,
       WindowEdge::kTopRight},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitTestFrame(c.input, c.x, c.y), c.edge) << c.what;
  }
}

TEST(HitTestFrameTest, EdgesBecomeTheSystemsHitTestCodes) {
  // The value 42 names no enumerator, but the enum has a fixed underlying type of int, so the cast
  // is well defined and the switch falls through to client.
  const std::pair<WindowEdge, int> table[] = {
      {WindowEdge::kNone, 1},      {WindowEdge::kCaption, 2},     {WindowEdge::kLeft, 10},
      {WindowEdge::kRight, 11},    {WindowEdge::kTop, 12},        {WindowEdge::kTopLeft, 13},
      {WindowEdge::kTopRight, 14}, {WindowEdge::kBottom, 15},     {WindowEdge::kBottomLeft, 16},
      {WindowEdge::kBottomRight, 17}, {static_cast<WindowEdge>(42), 1},
  };
  for (const auto& [edge, code] : table) EXPECT_EQ(EdgeToHitTest(edge), code);
  EXPECT_EQ(BorderWidthForDpi(0, 96), 6);
  // 144 * 6 / 96 = 9, which beats a frame metric of 0; on the next line the metric of 8 beats the
  // scaled 6.
  EXPECT_EQ(BorderWidthForDpi(0, 144), 9);
  EXPECT_EQ(BorderWidthForDpi(8, 96), 8);
}

TEST(InitialWindowRectTest, FitsTheWorkArea) {
  struct Case {
    const char* what;
    bool haveWorkArea;
    WindowRect work;  // physical pixels
    double scale;
    WindowRect expected;  // logical pixels
  };
  // The scale is divided out first, then the window is centred. For 3840 x 2100 at 1.5 the work
  // area is 2560 x 1400 logical, so x = (2560 - 1120) / 2 = 720 and y = (1400 - 820) / 2 = 290. On
  // the left-hand monitor the negative origin is kept: -1920 + 400 = -1520.
  const Case cases[] = {
      {"no work area: the defaults", false, {}, 1.0, kDefaultWindowRect},
      {"large screen: full size, centred", true, {0, 0, 1920, 1040}, 1.0, {400, 110, 1120, 820}},
      {"1000 x 700: full width, 6 below the top", true, {0, 0, 1000, 700}, 1.0,
       {0, 6, 1000, 688}},
      {"work area offset by a top panel", true, {0, 30, 1000, 700}, 1.0, {0, 36, 1000, 688}},
      {"tiny screen: at least 600 tall, overhanging", true, {0, 0, 800, 500}, 1.0,
       {0, 0, 800, 600}},
      {"150 %: 1120 x 820 logical", true, {0, 0, 3840, 2100}, 1.5, {720, 290, 1120, 820}},
      {"150 % small: logical sizes", true, {150, 0, 1500, 1050}, 1.5, {100, 6, 1000, 688}},
      {"a second monitor on the left", true, {-1920, 0, 1920, 1080}, 1.0,
       {-1520, 130, 1120, 820}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InitialWindowRect(c.haveWorkArea, c.work, c.scale, kDefaultWindowRect), c.expected)
        << c.what;
  }
  // At 150 % the default window is 1680 x 1230 physical pixels.
  const WindowRect r = InitialWindowRect(true, {0, 0, 3840, 2100}, 1.5, kDefaultWindowRect);
  EXPECT_EQ(static_cast<int>(r.width * 1.5), 1680);
  EXPECT_EQ(static_cast<int>(r.height * 1.5), 1230);
}

TEST(WindowMetricsTest, MinimumSizeWorkAreaAndCaptionClamps) {
  EXPECT_EQ(MinimumTrackSize(96), (WindowRect{0, 0, 420, 560}));
  // 144 / 96 is 1.5, so 420 x 560 becomes 630 x 840.
  EXPECT_EQ(MinimumTrackSize(144), (WindowRect{0, 0, 630, 840}));
  EXPECT_EQ(MinimumTrackSize(0), (WindowRect{0, 0, 420, 560}));
  EXPECT_EQ(MinimumTrackSize(120), (WindowRect{0, 0, 525, 700}));

  // The origin is not zero, so a result left in desktop coordinates would fail the checks below.
  const WindowRect monitor{1920, 0, 2560, 1440};
  EXPECT_EQ(MonitorWorkArea(monitor, {1920, 0, 2560, 1400}), (WindowRect{0, 0, 2560, 1400}));
  EXPECT_EQ(MonitorWorkArea(monitor, {1980, 32, 2500, 1408}), (WindowRect{60, 32, 2500, 1408}));
  // One empty dimension is enough to fall back to the whole monitor, even though the height of
  // 1400 is usable.
  EXPECT_EQ(MonitorWorkArea(monitor, {1920, 0, 0, 1400}), (WindowRect{0, 0, 2560, 1440}));

  struct Clamp {
    double height, inset;
    CaptionMetrics expected;
  };
  const Clamp clamps[] = {
      {250, -5, {200, 0}}, {40, 140, {40, 140}}, {-1, 601, {0, 600}}, {0, 0, {0, 0}},
      {200, 600, {200, 600}}, {12.5, 99.5, {12.5, 99.5}},
  };
  for (const Clamp& c : clamps) {
    // Exact comparison of doubles holds here because clamping returns either the input or a bound,
    // with no arithmetic. The inputs are added to the message to identify the failing row.
    EXPECT_EQ(ClampCaptionMetrics(c.height, c.inset), c.expected) << c.height << " " << c.inset;
  }
}

TEST(WindowDecisionsTest, CloseAndEndOfSession) {
  // quit requested, hide to tray -> close for real?
  EXPECT_EQ(CloseDecision(false, true), 0);
  EXPECT_EQ(CloseDecision(false, false), 1);
  // A requested quit wins over hiding to the tray; otherwise the application could not be quit
  // while that setting is on.
  EXPECT_EQ(CloseDecision(true, true), 1);
  EXPECT_EQ(CloseDecision(true, false), 1);

  struct Case {
    bool ends;
    std::uint32_t flags;
    bool quitRequested;
    std::uint16_t word;
  };
  // The rows with 0x80000000 set show that other flag bits are ignored: alone it gives 0x001, and
  // together with the close-app bit it gives 0x101. When a quit was already requested, the high
  // byte stays clear.
  const Case cases[] = {
      {false, kEndSessionCloseApp, false, 0},
      {false, 0, true, 0},
      {true, 0, false, 0x001},
      {true, kEndSessionCloseApp, false, 0x101},
      {true, kEndSessionCloseApp, true, 0x001},
      {true, 0x80000000u, false, 0x001},
      {true, 0x80000001u, false, 0x101},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndSessionDecision(c.ends, c.flags, c.quitRequested), c.word)
        << c.ends << " " << c.flags << " " << c.quitRequested;
  }
}

}  // namespace
}  // namespace tarnwick::runner
