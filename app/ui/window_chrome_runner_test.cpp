// The application's window chrome against the runner's own "bridge/window"
// host and main window, in-process, so both sides are shown to agree on
// method names, arguments, replies and the maximised-state notices.

#include <gtest/gtest.h>

#include "app/ui/window_chrome.h"
#include "bridge/engine.h"
#include "platform/debug_log.h"
#include "runner/shell/app_window.h"
#include "runner/shell/window_channel.h"
#include "testing/run_task.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using tarnwick::testing::runTask;

class HidingTray : public runner::WindowTray {
 public:
  int onWindowClose() override {
    ++asked;
    return 0;
  }
  int asked = 0;
};

class WindowChromeRunnerTest : public ::testing::Test {
 protected:
  WindowChromeRunnerTest() : logScope_(log_) {
    window_.setTray(&tray_);
    window_.setQuitHandler([this] { ++quits_; });
    EXPECT_TRUE(window_.createHostWindow(QStringLiteral("window"), {10, 10, 1000, 700}));
    window_.showNormalWindow();
    EXPECT_TRUE(host_.registerChannel(&engine_.hostMessenger(), &window_));
    chrome_.ensureWired();
  }

  platform::CapturingSink log_;
  platform::ScopedDebugSink logScope_;
  VirtualScheduler clock_;
  HidingTray tray_;
  int quits_ = 0;
  runner::AppWindow window_{nullptr};
  bridge::Engine engine_;
  bool reduceMotion_ = true;
  runner::WindowChannelHost host_{[this] { return reduceMotion_; }};
  WindowChrome chrome_{engine_.appMessenger()};
};

TEST_F(WindowChromeRunnerTest, TheCloseHintReachesAListeningWindowAndTheAnswerComesBack) {
  std::vector<bool> answers;
  const auto ask = [&] {
    host_.showCloseHint([&](bool shown) { answers.push_back(shown); });
    clock_.settle();
  };
  ask();  // nobody listens yet
  int shown = 0;
  {
    QObject root;
    chrome_.onCloseHint(&root, [&] { ++shown; });
    ask();
  }
  ask();  // the listener is gone
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(answers, (std::vector<bool>{false, true, false}));

  // Without a channel the runner hears false at once.
  runner::WindowChannelHost unregistered;
  unregistered.showCloseHint([&](bool s) { answers.push_back(s); });
  EXPECT_EQ(answers.back(), false);
  EXPECT_EQ(answers.size(), 4u);
}

TEST_F(WindowChromeRunnerTest, MaximiseAndRestoreComeBackAsNotices) {
  chrome_.toggleMaximize();
  clock_.settle();
  EXPECT_TRUE(window_.isMaximized());
  EXPECT_TRUE(chrome_.maximized.value());

  // A change the application did not ask for is heard as well.
  window_.toggleMaximize();
  clock_.settle();
  EXPECT_FALSE(chrome_.maximized.value());
  EXPECT_EQ(runTask(chrome_.call("isMaximized")), bridge::EncodableValue(false));
}

TEST_F(WindowChromeRunnerTest, CaptionMetricsReduceMotionAndTheOtherOperations) {
  chrome_.pushMetrics();
  clock_.settle();
  EXPECT_EQ(window_.captionMetrics(), (runner::CaptionMetrics{40, 138}));

  EXPECT_TRUE(runTask(chrome_.reduceMotion()));
  reduceMotion_ = false;
  EXPECT_FALSE(runTask(chrome_.reduceMotion()));

  // Answered with no value (the system's move and resize loops are the
  // window's business).
  EXPECT_EQ(runTask(chrome_.call("startDrag")), bridge::EncodableValue());
  EXPECT_EQ(runTask(chrome_.call("startResize", bridge::EncodableMap{{"edge", "bottomRight"}})),
            bridge::EncodableValue());

  chrome_.minimize();
  clock_.settle();
  EXPECT_TRUE(window_.isMinimized());
}

TEST_F(WindowChromeRunnerTest, CloseTakesTheWindowsCloseDecision) {
  chrome_.close();
  clock_.settle();
  EXPECT_EQ(tray_.asked, 1);
  EXPECT_TRUE(window_.isHidden());
  EXPECT_EQ(quits_, 0);
}

}  // namespace
}  // namespace tarnwick::app
