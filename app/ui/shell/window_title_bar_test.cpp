/*
 * Checks the title bar, the resize strips and the window glyphs through real Qt events, with a
 * fake host recording the calls that reach the runner's side. Calls and reports pass through the
 * engine, so the tests settle or advance the virtual clock before they look at results. The glyph
 * test reads painted pixels instead, and the last test builds the whole root to watch the title of
 * the window around it.
 */
#include "app/ui/shell/window_title_bar.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QPainter>

#include "app/l10n/app_loc.h"
#include "app/l10n/locale_notifier.h"
#include "app/testing/fake_window_host.h"
#include "app/ui/motion.h"
#include "app/ui/shell/tarnwick_app.h"
#include "app/ui/tokens.h"
#include "app/ui/window_chrome.h"
#include "bridge/engine.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Installs a chrome before each test body, since the views link to it while being built. TearDown
// takes it out again before the members are destroyed, so no pointer to a dead chrome stays
// installed.
class WindowChromeViewsTest : public ::testing::Test {
 protected:
  void SetUp() override { WindowChrome::install(&chrome); }
  void TearDown() override { WindowChrome::install(nullptr); }

  // The runner reports a maximised state and the channel delivers it.
  void reportMaximized(bool on) {
    host.sendMaximizedChanged(bridge::EncodableValue(on));
    clock.settle();
  }

  // Members are destroyed in reverse order: the chrome goes first, while the engine and the clock
  // it works with still exist.
  VirtualScheduler clock;
  bridge::Engine engine;
  FakeWindowHost host{engine, FakeWindowHost::Mode::answers};
  WindowChrome chrome{engine.appMessenger()};
};

TEST_F(WindowChromeViewsTest, MaximisingSwapsTheMiddleButtonAndDropsTheHandles) {
  QWidget window;
  auto* column = new QWidget;
  auto* bar = new WindowTitleBar(QStringLiteral("Tarnwick"), column);
  // Declared after window, so it is destroyed first and leaves its parent's child list; otherwise
  // window would delete an object on the stack. The column and the bar belong to edges.
  WindowResizeEdges edges(column, &window);
  edges.resize(800, 600);
  bar->resize(800, kTitleBarHeight);

  QTest::mouseDClick(bar->dragArea(), Qt::LeftButton, {}, QPoint(40, 20));
  clock.settle();
  EXPECT_EQ(host.methods(), std::vector<std::string>{"toggleMaximize"});
  // The double click only sent a request; the views change when the runner reports the new state.
  reportMaximized(true);
  EXPECT_EQ(bar->buttons()[1]->objectName(), QStringLiteral("windowButton:restore"));
  EXPECT_TRUE(edges.handles().isEmpty());
  EXPECT_EQ(edges.handleAt(QPoint(2, 300)), nullptr);
  reportMaximized(false);
  EXPECT_EQ(bar->buttons()[1]->objectName(), QStringLiteral("windowButton:maximize"));
  EXPECT_EQ(edges.handles().size(), 7);
}

TEST_F(WindowChromeViewsTest, NoHandleCoversTheWindowButtons) {
  WindowResizeEdges edges(new QWidget);
  edges.setAttribute(Qt::WA_DontShowOnScreen);
  edges.resize(800, 600);
  // Qt holds back a hidden widget's resize event until it is shown, and place() needs it to lay
  // the handles out for 800 by 600.
  edges.show();
  auto edgeAt = [&edges](QPoint p) {
    ResizeHandle* h = edges.handleAt(p);
    return h ? h->edge() : QString();
  };
  EXPECT_EQ(edgeAt(QPoint(797, 2)), QString());                   // top-right corner
  // x 661 is the last column of the 662 px top strip; x 662 already belongs to the buttons.
  EXPECT_EQ(edgeAt(QPoint(800 - 139, 2)), QStringLiteral("top"));
  EXPECT_EQ(edgeAt(QPoint(800 - 138, 2)), QString());
  // y 39 is the bar's last row, and the right strip starts at y 40.
  EXPECT_EQ(edgeAt(QPoint(797, 39)), QString());
  EXPECT_EQ(edgeAt(QPoint(797, 40)), QStringLiteral("right"));
  EXPECT_EQ(edgeAt(QPoint(2, 2)), QStringLiteral("topLeft"));      // corners win
  EXPECT_EQ(edgeAt(QPoint(2, 595)), QStringLiteral("bottomLeft"));
  // The right strip, the bottom strip and the corner all contain this point; the corner is last in
  // the table and wins.
  EXPECT_EQ(edgeAt(QPoint(795, 595)), QStringLiteral("bottomRight"));
  EXPECT_EQ(edgeAt(QPoint(400, 597)), QStringLiteral("bottom"));
  EXPECT_EQ(edgeAt(QPoint(2, 300)), QStringLiteral("left"));

  QTest::mousePress(edges.handleAt(QPoint(2, 300)), Qt::LeftButton);
  clock.settle();
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].method, "startResize");
}

TEST_F(WindowChromeViewsTest, ADragMovesTheWindowOnlyFromTheDragArea) {
  WindowTitleBar bar(QStringLiteral("Tarnwick"));
  bar.resize(600, kTitleBarHeight);
  for (QWidget* w : {static_cast<QWidget*>(bar.buttons()[0]), bar.dragArea()}) {
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
    // Built by hand so that it carries the held left button, which the drag area looks for in
    // buttons().
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 12), w->mapToGlobal(QPointF(30, 12)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
    // (30, 12) is still inside the 46 by 40 button, so the release completes a tap there.
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(30, 12));
  }
  clock.settle();
  // The press and release on minimise is a tap; only the drag area drags.
  EXPECT_EQ(host.methods(), (std::vector<std::string>{"minimize", "startDrag"}));
}

TEST_F(WindowChromeViewsTest, HoverColoursTheCloseButtonDangerAndTheOthersGlass) {
  WindowTitleBar bar(QStringLiteral("Tarnwick"));
  WinButton* minimize = bar.buttons()[0];
  WinButton* close = bar.buttons()[2];
  EXPECT_EQ(close->background(), QColor(Qt::transparent));
  for (WinButton* b : {minimize, close}) {
    // Sent directly, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(b, &enter);
  }
  EXPECT_EQ(close->background(), QColor::fromRgba(kPalette().dangerFill));
  EXPECT_EQ(close->glyphColour(), QColor(Qt::white));
  EXPECT_EQ(minimize->background(), QColor::fromRgba(kPalette().glassFillStrong));
  EXPECT_EQ(minimize->glyphColour(), QColor::fromRgba(kPalette().inkSoft));
}

TEST_F(WindowChromeViewsTest, TheCaptionIsSentOnceAfterTheFirstFrame) {
  WindowTitleBar bar(QStringLiteral("Tarnwick"));
  EXPECT_TRUE(chrome.wired());
  clock.settle();
  // Building the bar wires the chrome but sends no caption; that waits for the first show.
  EXPECT_TRUE(host.calls.empty());
  bar.show();
  clock.advance(1ms);
  // A second show must not send the caption again.
  bar.hide();
  bar.show();
  clock.advance(1ms);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].method, "setCaption");
}

// The straight glyphs at a pixel ratio of 1 and 2, centred in a button as
// the button places them: every pixel is the glyph's colour or the
// background, never a blend that would make the line look soft.
TEST(WindowGlyphs, StraightGlyphsLieOnWholeDevicePixels) {
  const QColor background = QColor::fromRgba(kPalette().bgSoft);
  const QColor ink = QColor::fromRgba(kPalette().inkSoft);
  // The close glyph is left out: its diagonals are antialiased and do blend.
  for (const Glyph glyph : {Glyph::min, Glyph::max, Glyph::restore}) {
    for (const qreal ratio : {1.0, 2.0}) {
      QImage image(QSize(kWinButtonWidth, kTitleBarHeight) * ratio, QImage::Format_ARGB32);
      // Must be set before the painter starts, so that the same logical origin lands on 92 by 80
      // device pixels at a ratio of 2.
      image.setDevicePixelRatio(ratio);
      image.fill(background);
      {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        paintWindowGlyph(painter, QPointF((kWinButtonWidth - 11) / 2.0, (kTitleBarHeight - 11) / 2.0),
                         glyph, ink);
      }
      int inked = 0;
      int blended = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const QRgb pixel = image.pixel(x, y);
          if (pixel == ink.rgba()) {
            ++inked;
          } else if (pixel != background.rgba()) {
            ++blended;
          }
        }
      }
      // An empty image would have no blended pixels either, so some ink is required.
      EXPECT_GT(inked, 0) << static_cast<int>(glyph) << " @" << ratio;
      EXPECT_EQ(blended, 0) << static_cast<int>(glyph) << " @" << ratio;
    }
  }
}

// The top-level window's title belongs to the runner: the second start
// finds the running window by it. Rebuilding the root for a new palette,
// language or motion wish leaves it alone.
TEST(WindowTitle, TheRootNeverRenamesTheTopLevelWindow) {
  VirtualScheduler clock;
  QWidget window;
  window.setWindowTitle(QStringLiteral("枭舟"));
  BrandConfig config;
  config.appName = QStringLiteral("Tarnwick");
  // A child of window and deleted with it. As a child, the root sets only its own title when it
  // syncs.
  auto* root = new TarnwickApp(config, {}, &window);
  paletteNotifier().set(nightPalette());
  localeNotifier().setValue(localeFromTag(u"ja"));
  Motion::nativeReduce().set(true);
  EXPECT_GE(root->syncs(), 3);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("枭舟"));
  // There is no fixture to reset these shared notifiers, so the test does it; the resets are also
  // three more changes that must leave the title alone.
  paletteNotifier().set(kraftPalette());
  localeNotifier().setValue(std::nullopt);
  Motion::nativeReduce().set(false);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("枭舟"));
}

}  // namespace
}  // namespace tarnwick::app
