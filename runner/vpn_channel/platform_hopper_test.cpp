/*
 * Checks what can become of a post: run in order, kept after a failed wake, or dropped once the
 * platform thread is gone. The fixture's tests use a scripted waker, so they need no event loop,
 * and runCalls() plays the platform thread. The last test uses the real waker; it needs a
 * QCoreApplication that belongs to the test's own thread, and it pumps the events itself.
 */
#include "runner/vpn_channel/platform_hopper.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "platform/debug_log.h"

namespace tarnwick::runner {
namespace {

// A waker whose wake-ups can be made to fail, and which holds the calls it
// took until the test runs them.
class ScriptedWaker : public PlatformWaker {
 public:
  bool wake(std::function<void()> call) override {
    if (failWakes) return false;
    calls.push_back(std::move(call));
    return true;
  }
  bool alive() const override { return platformAlive; }
  uint32_t lastError() const override { return 1816; }

  void runCalls() {
    // Takes the list before running it, so a call that wakes again adds to a fresh list and not to
    // the one being walked.
    auto due = std::move(calls);
    calls.clear();
    for (auto& call : due) call();
  }

  bool failWakes = false;
  bool platformAlive = true;
  std::vector<std::function<void()>> calls;
};

class PlatformHopperTest : public ::testing::Test {
 protected:
  PlatformHopperTest() : logScope_(log_) { hopper_.create(waker_); }

  // The sink comes before the scope that is given it, so it is built first and destroyed last.
  platform::CapturingSink log_;
  platform::ScopedDebugSink logScope_;
  std::shared_ptr<ScriptedWaker> waker_ = std::make_shared<ScriptedWaker>();
  PlatformHopper hopper_;
  std::vector<int> ran_;
};

TEST_F(PlatformHopperTest, OneDrainRunsEverythingPostedBeforeIt) {
  hopper_.post([this] { ran_.push_back(1); });
  hopper_.post([this] { ran_.push_back(2); });
  // Each post wakes once. The first queued call then runs both completions, and the second finds
  // an empty list.
  ASSERT_EQ(waker_->calls.size(), 2u);
  waker_->runCalls();
  EXPECT_EQ(ran_, (std::vector<int>{1, 2}));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PlatformHopperTest, FailedWakeKeepsCompletionsForTheNextOne) {
  waker_->failWakes = true;
  hopper_.post([this] { ran_.push_back(1); });
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"[tarnwick/vpn] ★这次没能叫醒平台线程(错误码 1816),1 "
                                     "个待答复的调用先留在队里,等下一次成功时一起答复"});
  waker_->failWakes = false;
  // Only this post gets a call queued, yet its drain runs both completions, the kept one first.
  hopper_.post([this] { ran_.push_back(2); });
  waker_->runCalls();
  EXPECT_EQ(ran_, (std::vector<int>{1, 2}));
}

TEST_F(PlatformHopperTest, CompletionsAreDroppedOnceThePlatformThreadIsGone) {
  waker_->failWakes = true;
  hopper_.post([this] { ran_.push_back(1); });
  waker_->platformAlive = false;
  // The first completion is still queued after its failed wake, so this post drops two, its own
  // included.
  hopper_.post([this] { ran_.push_back(2); });
  EXPECT_EQ(log_.lines().back(),
            "[tarnwick/vpn] ★回不到平台线程(窗口已经没了,多半正在退出),丢弃 2 个待答复的调用");
  hopper_.drain();
  EXPECT_TRUE(ran_.empty());
}

TEST(PlatformHopperCreateTest, HandBackNeedsThePlatformThread) {
  platform::CapturingSink log;
  platform::ScopedDebugSink scope(log);
  PlatformHopper hopper;
  bool madeElsewhere = true;
  std::thread([&] { madeElsewhere = hopper.create(); }).join();
  EXPECT_FALSE(madeElsewhere);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[tarnwick/vpn] ★建不出隐藏窗口(错误码 6),"
                                                  "异步结果没法回到平台线程"});
  ASSERT_TRUE(hopper.create());

  // From another thread, completions run on the platform thread.
  std::thread::id ranOn;
  bool ran = false;
  std::thread([&] {
    hopper.post([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
  }).join();
  // The bound of 200 rounds makes a lost wake-up fail the test instead of hanging it. A plain bool
  // is enough for `ran`, as the completion sets it on this same thread from within
  // processEvents().
  for (int i = 0; i < 200 && !ran; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace tarnwick::runner
