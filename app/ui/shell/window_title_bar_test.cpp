#include "app/ui/shell/window_title_bar.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/testing/fake_window_host.h"
#include "app/ui/tokens.h"
#include "app/ui/window_chrome.h"
#include "bridge/engine.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class WindowChromeViewsTest : public ::testing::Test {
 protected:
  void SetUp() override { WindowChrome::install(&chrome); }
  void TearDown() override { WindowChrome::install(nullptr); }

  // The runner reports a maximised state and the channel delivers it.
  void reportMaximized(bool on) {
    host.sendMaximizedChanged(bridge::EncodableValue(on));
    clock.settle();
  }

  VirtualScheduler clock;
  bridge::Engine engine;
  FakeWindowHost host{engine, FakeWindowHost::Mode::answers};
  WindowChrome chrome{engine.appMessenger()};
};

TEST_F(WindowChromeViewsTest, MaximisingSwapsTheMiddleButtonAndDropsTheHandles) {
  QWidget window;
  auto* column = new QWidget;
  auto* bar = new WindowTitleBar(QStringLiteral("Tarnwick"), column);
  WindowResizeEdges edges(column, &window);
  edges.resize(800, 600);
  bar->resize(800, kTitleBarHeight);

  QTest::mouseDClick(bar->dragArea(), Qt::LeftButton, {}, QPoint(40, 20));
  clock.settle();
  EXPECT_EQ(host.methods(), std::vector<std::string>{"toggleMaximize"});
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
  edges.show();
  auto edgeAt = [&edges](QPoint p) {
    ResizeHandle* h = edges.handleAt(p);
    return h ? h->edge() : QString();
  };
  EXPECT_EQ(edgeAt(QPoint(797, 2)), QString());                   // top-right corner
  EXPECT_EQ(edgeAt(QPoint(800 - 139, 2)), QStringLiteral("top"));
  EXPECT_EQ(edgeAt(QPoint(800 - 138, 2)), QString());
  EXPECT_EQ(edgeAt(QPoint(797, 39)), QString());
  EXPECT_EQ(edgeAt(QPoint(797, 40)), QStringLiteral("right"));
  EXPECT_EQ(edgeAt(QPoint(2, 2)), QStringLiteral("topLeft"));      // corners win
  EXPECT_EQ(edgeAt(QPoint(2, 595)), QStringLiteral("bottomLeft"));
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
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 12), w->mapToGlobal(QPointF(30, 12)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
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
  EXPECT_TRUE(host.calls.empty());
  bar.show();
  clock.advance(1ms);
  bar.hide();
  bar.show();
  clock.advance(1ms);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].method, "setCaption");
}

}  // namespace
}  // namespace tarnwick::app
