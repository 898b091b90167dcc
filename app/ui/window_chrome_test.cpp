/*
 * Drives WindowChrome against a fake runner host on an in-process engine, covering outgoing
 * operations, failed replies, maximised notices and the way Motion uses the runner's answer.
 * Messages are delivered asynchronously, so tests settle the virtual clock or run a task to its
 * end before checking results. The host's mode decides whether calls are answered, fail or find no
 * handler.
 */
#include "app/ui/window_chrome.h"

#include <gtest/gtest.h>

#include "app/testing/fake_window_host.h"
#include "app/ui/motion.h"
#include "app/ui/system_look.h"
#include "testing/run_task.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using tarnwick::testing::runTask;

class WindowChromeTest : public ::testing::Test {
 protected:
  // The installed chrome, the native reduce flag and the look source are process-wide and would
  // otherwise leak into the next test. The chrome itself is a local of the test body, so its
  // pointer must not stay installed.
  void TearDown() override {
    WindowChrome::install(nullptr);
    Motion::nativeReduce().set(false);
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{}));
  }
  bridge::Engine engine;
  VirtualScheduler clock;
};

TEST_F(WindowChromeTest, OperationsReachTheRunnerWithTheirArguments) {
  FakeWindowHost host(engine, FakeWindowHost::Mode::answers);
  WindowChrome chrome(engine.appMessenger());
  chrome.minimize();
  chrome.toggleMaximize();
  chrome.startDrag();
  chrome.startResize(QStringLiteral("bottomLeft"));
  chrome.pushMetrics();
  chrome.close();
  // The operations above are spawned without waiting; settling lets them reach the host before its
  // record is read.
  clock.settle();
  EXPECT_EQ(host.methods(), (std::vector<std::string>{"minimize", "toggleMaximize", "startDrag",
                                                      "startResize", "setCaption", "close"}));
  // Indices follow the sending order: call 3 is startResize and call 4 is setCaption.
  EXPECT_EQ(host.calls[3].argument("edge")->asString(), "bottomLeft");
  EXPECT_EQ(*host.calls[4].argument("height"), bridge::EncodableValue(40.0));
  EXPECT_EQ(*host.calls[4].argument("rightInset"), bridge::EncodableValue(138.0));
  // The application follows the runner's notice, not the reply.
  EXPECT_FALSE(chrome.maximized.value());
}

TEST_F(WindowChromeTest, ReduceMotionIsTrueOnlyForExactlyTrue) {
  FakeWindowHost host(engine, FakeWindowHost::Mode::answers);
  WindowChrome chrome(engine.appMessenger());
  // The last two rows hold values that are not booleans, 1 and the string "true", and must not be
  // converted to true.
  const std::pair<bridge::EncodableValue, bool> cases[] = {
      {true, true},
      {false, false},
      {bridge::EncodableValue(), false},
      {1, false},
      {std::string("true"), false},
  };
  for (const auto& [reply, expected] : cases) {
    host.reduceMotionReply = reply;
    EXPECT_EQ(runTask(chrome.reduceMotion()), expected);
  }
}

TEST_F(WindowChromeTest, RunnerWithoutTheMethodOrWithAnErrorGivesNone) {
  for (const auto mode : {FakeWindowHost::Mode::errors, FakeWindowHost::Mode::noHandler}) {
    // Each mode gets its own engine, so the hosts do not share a messenger.
    bridge::Engine e;
    FakeWindowHost host(e, mode);
    WindowChrome chrome(e.appMessenger());
    EXPECT_EQ(runTask(chrome.call("isMaximized")), std::nullopt);
    EXPECT_FALSE(runTask(chrome.reduceMotion()));
  }
  FakeWindowHost host(engine, FakeWindowHost::Mode::answers);
  WindowChrome chrome(engine.appMessenger());
  // Even a host that answers gives none for a method it does not know, while a known method
  // returning false gives a value.
  EXPECT_EQ(runTask(chrome.call("unknownMethod")), std::nullopt);
  EXPECT_EQ(runTask(chrome.call("isMaximized")), bridge::EncodableValue(false));
}

TEST_F(WindowChromeTest, MaximizedFollowsTheRunnersNoticeOnceWired) {
  FakeWindowHost host(engine, FakeWindowHost::Mode::answers);
  WindowChrome chrome(engine.appMessenger());
  host.sendMaximizedChanged(true);
  clock.settle();
  EXPECT_FALSE(chrome.maximized.value()) << "a notice before wiring is lost";

  chrome.ensureWired();
  // Wiring again must be harmless, as the flag set by the first call makes the second return
  // early.
  chrome.ensureWired();
  EXPECT_TRUE(chrome.wired());
  int changes = 0;
  const ListenerSubscription sub = chrome.maximized.listen([&](const bool&) { ++changes; });
  host.sendMaximizedChanged(true);
  clock.settle();
  EXPECT_TRUE(chrome.maximized.value());
  EXPECT_EQ(changes, 1);

  for (const bridge::EncodableValue& other :
       {bridge::EncodableValue(false), bridge::EncodableValue(), bridge::EncodableValue(1)}) {
    // Goes back to true first, so that the false checked below must come from the second notice,
    // even when its argument is empty or the number 1.
    host.sendMaximizedChanged(true);
    host.sendMaximizedChanged(other);
    clock.settle();
    EXPECT_FALSE(chrome.maximized.value());
  }
}

TEST_F(WindowChromeTest, MotionRefreshTakesTheRunnersAnswer) {
  FakeWindowHost host(engine, FakeWindowHost::Mode::answers);
  WindowChrome chrome(engine.appMessenger());
  // Motion::refresh() is passed no chrome, so this one has to be the process-wide instance.
  WindowChrome::install(&chrome);
  // The second field is the desktop's wish for reduced motion; keeping it false leaves the
  // decision to the runner's answer.
  SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, false}));

  host.reduceMotionReply = true;
  runTask(Motion::refresh());
  EXPECT_TRUE(Motion::nativeReduce().value());
  EXPECT_TRUE(Motion::reduceOf());

  host.reduceMotionReply = false;
  runTask(Motion::refresh());
  EXPECT_FALSE(Motion::reduceOf());

  // The desktop's own wish reduces motion whatever the runner says.
  SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, true}));
  EXPECT_TRUE(Motion::reduceOf());
}

TEST_F(WindowChromeTest, MotionRefreshWithAFailingChannelTurnsReductionOff) {
  FakeWindowHost host(engine, FakeWindowHost::Mode::errors);
  WindowChrome chrome(engine.appMessenger());
  WindowChrome::install(&chrome);
  // Starts from true, so the false below shows that the failed call cleared the flag instead of
  // leaving the old value.
  Motion::nativeReduce().set(true);
  runTask(Motion::refresh());
  EXPECT_FALSE(Motion::nativeReduce().value());
}

}  // namespace
}  // namespace tarnwick::app
