/*
 * Runs AppWindow through real Qt events. The fixture builds a window around a bridge engine whose
 * application installs a label as root view, counts the quit and session-end callbacks and
 * captures the log; the tests then close, show, resize or click windows and check visibility,
 * counters and log text. FakeTray stands in for the tray when a close asks what to do. A window
 * shows itself only once its first frame has been handled as an event, so tests that rely on that
 * call settle() after make().
 */
#include "runner/shell/app_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <vector>

#include "bridge/engine.h"
#include "platform/debug_log.h"
#include "runner/shell/close_hint.h"
#include "runner/shell/window_decisions.h"
#include "testing/temp_home.h"

namespace tarnwick::runner {
namespace {

// Gives the same answer to each close and counts the questions, so a test can tell a tray that
// answered from one that was never asked.
class FakeTray : public WindowTray {
 public:
  explicit FakeTray(int answer) : answer_(answer) {}
  int onWindowClose() override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  int answer_;
};

class AppWindowTest : public ::testing::Test {
 protected:
  // A window whose application installs a root view at once.
  void make(bool startHidden = false) {
    // The return value reports whether the application started; false makes createHostWindow()
    // fail, as AnEngineThatCannotStartFailsTheWindow checks. A second make() replaces the window
    // but leaves the counters as they are.
    window_ = std::make_unique<AppWindow>([](bridge::Engine& engine) {
      engine.setRootView(new QLabel(QStringLiteral("app")));
      return true;
    });
    window_->setStartHidden(startHidden);
    window_->setQuitHandler([this] { ++quits_; });
    window_->setSessionEndingAction([this] { ++sessionEnds_; });
    // A failed ASSERT in this helper returns from make() only; the test body still goes on.
    ASSERT_TRUE(window_->createHostWindow(QStringLiteral("枭舟"), {10, 10, 1000, 700}));
  }
  void settle() {
    // Several passes, since handling one event can post another that is picked up only in the next
    // pass.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  // Declared in this order so that destruction runs backwards: the window goes first, then the
  // sink scope, and the log they write to last.
  platform::CapturingSink log_;
  platform::ScopedDebugSink sinkScope_{log_};
  std::unique_ptr<AppWindow> window_;
  int quits_ = 0;
  int sessionEnds_ = 0;
};

TEST_F(AppWindowTest, ShowsWithTheFirstFrameUnlessStartedInTheTray) {
  make();
  EXPECT_FALSE(window_->isVisible());  // created hidden
  settle();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("枭舟"));
  EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window_->minimumSize(), QSize(420, 560));

  make(true);
  settle();
  // The frame is still produced while hidden; only the showing that normally follows it is held
  // back.
  EXPECT_TRUE(window_->engine()->hasFirstFrame());
  EXPECT_FALSE(window_->isVisible());
  // A later start asks to see it.
  window_->showFromOutside();
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(AppWindowTest, AnEngineThatCannotStartFailsTheWindow) {
  AppWindow window([](bridge::Engine&) { return false; });
  EXPECT_FALSE(window.createHostWindow(QStringLiteral("t"), {0, 0, 800, 600}));
}

TEST_F(AppWindowTest, CloseHidesToTheTrayOrQuitsOnce) {
  struct Case {
    const char* what;
    int trayAnswer;  // -1: no tray
    bool hidden;
    int quits;
  };
  const Case cases[] = {
      {"tray icon shown: hide", 0, true, 0},
      {"tray without icon: quit", 1, false, 1},
      {"no tray: quit", -1, false, 1},
  };
  for (const Case& c : cases) {
    make();
    settle();
    // The counter belongs to the fixture, so it must be cleared for each case or the third would
    // start from the second's 1.
    quits_ = 0;
    FakeTray tray(c.trayAnswer);
    if (c.trayAnswer >= 0) window_->setTray(&tray);
    window_->close();
    // In the two quit cases the window is still up after close(): the quit handler runs instead of
    // a hide, and the one set by make() only counts.
    EXPECT_EQ(window_->isHidden(), c.hidden) << c.what;
    EXPECT_EQ(quits_, c.quits) << c.what;
    // A second close never runs the quit path again.
    window_->show();
    window_->close();
    // At most 1 rather than exactly 1, because the case that hides stays at 0 while the quit cases
    // stay at 1.
    EXPECT_LE(quits_, 1) << c.what;
    // Destroyed while this round's tray is still alive, since the window was given a pointer to
    // it.
    window_.reset();
  }
}

// The application shows the close hint in the window: the window stays a
// moment so it is read, then hides; a close meanwhile hides at once.
TEST_F(AppWindowTest, AHintInTheWindowIsSeenBeforeTheWindowHides) {
  make();
  settle();
  window_->setCloseHintTime(40);
  FakeTray tray(kWindowCloseHidesAfterHint);
  window_->setTray(&tray);
  window_->close();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->hideAfterHintPending());
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->isHidden(); }, 2000));
  EXPECT_EQ(quits_, 0);

  // Shown again from outside before the moment is over: it stays.
  window_->show();
  window_->close();
  window_->showFromOutside();
  // Three times the 40 ms hint time, so a hide that showFromOutside() had failed to cancel would
  // have happened by now.
  QTest::qWait(120);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(quits_, 0);
}

TEST_F(AppWindowTest, OnceQuitIsRequestedCloseNoLongerAsksTheTray) {
  make();
  FakeTray tray(0);
  window_->setTray(&tray);
  // The request is remembered: the close() below neither asks the tray, whose answer 0 would hide,
  // nor runs the quit handler again.
  window_->requestQuit();
  EXPECT_EQ(quits_, 1);
  window_->close();
  EXPECT_EQ(tray.asked, 0);
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(window_->quitRequested());
}

TEST_F(AppWindowTest, EndOfSessionRestoresAtOnceAndQuitsWhenTheAppIsAskedToClose) {
  make();
  // With false as first argument nothing runs, not even the restore, although the close flag is
  // set.
  window_->onEndSession(false, kEndSessionCloseApp);
  EXPECT_EQ(sessionEnds_, 0);

  window_->onEndSession(true, 0);
  EXPECT_EQ(sessionEnds_, 1);
  EXPECT_EQ(quits_, 0);
  EXPECT_TRUE(log_.contains("注销/关机:系统代理已兜底还原"));

  window_->onEndSession(true, kEndSessionCloseApp);
  EXPECT_EQ(sessionEnds_, 2);
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(log_.contains("系统请求退出(会话结束或收到终止信号)"));

  // After that only the restore step repeats.
  window_->onEndSession(true, kEndSessionCloseApp);
  EXPECT_EQ(sessionEnds_, 3);
  EXPECT_EQ(quits_, 1);
}

TEST_F(AppWindowTest, QuitForUpgradeTakesTheNormalQuitPath) {
  make();
  window_->onQuitForUpgradeMessage();
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(log_.contains("收到安装器「升级前请退出」(--quit-for-upgrade)"));
  // Shares the once-only quit with the other ways out, so the repeated message leaves the count at
  // 1.
  window_->onQuitForUpgradeMessage();
  EXPECT_EQ(quits_, 1);
}

TEST_F(AppWindowTest, WithoutAQuitHandlerAQuitRequestClosesTheWindow) {
  // Without an application callback the host window can still be created, which keeps this test to
  // the window alone.
  AppWindow window(nullptr);
  ASSERT_TRUE(window.createHostWindow(QStringLiteral("t"), {0, 0, 800, 600}));
  window.show();
  window.requestQuit();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(AppWindowTest, CaptionMetricsMaximiseListenerAndHitTest) {
  AppWindow early(nullptr);
  early.setCaptionMetrics(10, 10);  // no window yet: nothing stored
  EXPECT_EQ(early.captionMetrics(), (CaptionMetrics{40, 140}));

  make();
  settle();
  // Both values are clamped: 250 comes down to 200 and -5 up to 0.
  window_->setCaptionMetrics(250, -5);
  EXPECT_EQ(window_->captionMetrics(), (CaptionMetrics{200, 0}));
  // The positions below count on a caption 40 high with 140 kept free at its right end.
  window_->setCaptionMetrics(40, 140);

  window_->resize(1000, 700);
  if (window_->devicePixelRatioF() == 1.0) {
    // At 1000 by 700 the caption's draggable part ends at 1000 - 140 = 860. So x = 500 at y = 20
    // is caption, x = 900 is left to the application, y = 2 is still the top border, and the last
    // pixel touches two borders and counts as a corner.
    EXPECT_EQ(window_->hitTest(QPointF(500, 2)), WindowEdge::kTop);
    EXPECT_EQ(window_->hitTest(QPointF(500, 20)), WindowEdge::kCaption);
    EXPECT_EQ(window_->hitTest(QPointF(900, 20)), WindowEdge::kNone);
    EXPECT_EQ(window_->hitTest(QPointF(500, 300)), WindowEdge::kNone);
    EXPECT_EQ(window_->hitTest(QPointF(999, 699)), WindowEdge::kBottomRight);
  }

  std::vector<bool> heard;
  window_->setMaximizeListener([&heard](bool maximized) { heard.push_back(maximized); });
  // The listener hears the current state as soon as it is set, hence one false before any toggle.
  EXPECT_EQ(heard, std::vector<bool>{false});
  window_->toggleMaximize();
  // Lets the state change arrive before the next toggle, so that each one is heard separately.
  settle();
  window_->toggleMaximize();
  settle();
  EXPECT_EQ(heard, (std::vector<bool>{false, true, false}));
}

TEST_F(AppWindowTest, PressesInTheCaptionBandAndBorderNeverReachTheApplication) {
  QPushButton* button = nullptr;
  AppWindow window([&button](bridge::Engine& engine) {
    // The whole window is the application's button.
    button = new QPushButton(QStringLiteral("app"));
    // A push button keeps a fixed height by default; expanding both ways makes it cover the
    // window, so a press that gets through anywhere counts as a click.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    engine.setRootView(button);
    return true;
  });
  ASSERT_TRUE(window.createHostWindow(QStringLiteral("t"), {0, 0, 1000, 700}));
  settle();
  ASSERT_TRUE(window.isVisible());
  ASSERT_NE(button, nullptr);
  if (window.devicePixelRatioF() != 1.0) GTEST_SKIP() << "positions assume 100 %";
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });

  // Through the window, as the system delivers presses; clicks well apart
  // in time, so none pairs up into a double click.
  QWindow* handle = window.windowHandle();
  ASSERT_NE(handle, nullptr);
  const auto click = [handle](QPoint at) {
    QTest::mouseClick(handle, Qt::LeftButton, {}, at);
    QTest::qWait(QApplication::doubleClickInterval() + 50);
  };
  click(QPoint(500, 300));
  EXPECT_EQ(clicks, 1);  // client area
  click(QPoint(900, 20));
  EXPECT_EQ(clicks, 2);  // the application's buttons at the caption's right end
  click(QPoint(500, 20));
  click(QPoint(3, 300));
  EXPECT_EQ(clicks, 2);  // caption band and border

  // A double click on the caption band maximises the window and, like the single press, leaves the
  // click count alone.
  QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(500, 20));
  settle();
  EXPECT_TRUE(window.isMaximized());
  EXPECT_EQ(clicks, 2);
}

TEST(CloseHintTest, ShownOnceForThisUser) {
  // A fresh home starts without the setting, and the write below stays out of the real user's
  // store.
  testing::TempHome home;
  EXPECT_FALSE(ReadCloseHintShown());
  WriteCloseHintShown();
  EXPECT_TRUE(ReadCloseHintShown());
}

}  // namespace
}  // namespace tarnwick::runner
