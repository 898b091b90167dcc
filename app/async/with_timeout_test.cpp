#include "app/async/with_timeout.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// A step that takes `d`, then records that it ran to its end; `probe` lives in
// its frame, so its expiry shows that the frame was freed.
QCoro::Task<QString> slowStep(std::chrono::milliseconds d, bool& finished,
                              std::shared_ptr<int> probe, bool fails = false) {
  co_await scheduler().sleep(d);
  finished = true;
  (void)probe;
  if (fails) {
    throw std::runtime_error("step failed");
  }
  co_return QStringLiteral("value");
}

TEST(WithTimeoutTest, ResultInTime) {
  VirtualScheduler clock;
  bool finished = false;
  const auto r = clock.runUntilDone(withTimeout(slowStep(2s, finished, nullptr), 3s));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "value");
  EXPECT_EQ(clock.steadyMs() - VirtualScheduler::kStartSteadyMs, 2000);
  EXPECT_EQ(clock.activeTimers(), 0) << "the time-out timer is gone";
}

TEST(WithTimeoutTest, TimeOutResumesAtTheLimitAndTheStepRunsOnToItsEnd) {
  VirtualScheduler clock;
  bool finished = false;
  auto probe = std::make_shared<int>(0);
  std::weak_ptr<int> frameAlive = probe;
  std::optional<std::optional<QString>> outcome;
  [](QCoro::Task<std::optional<QString>> t, auto& out) -> QCoro::Task<> {
    out = co_await t;
  }(withTimeout(slowStep(10s, finished, std::move(probe), /*fails=*/true), 3s), outcome);

  clock.advance(2999ms);
  EXPECT_FALSE(outcome.has_value());
  clock.advance(1ms);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value()) << "nullopt on time-out";
  EXPECT_FALSE(finished);
  EXPECT_FALSE(frameAlive.expired()) << "the step is still running";

  // Its late failure is dropped without a trace and its frame is freed.
  clock.advance(7s);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(frameAlive.expired());
}

TEST(WithTimeoutTest, FailureInTimeReachesTheAwaitingSide) {
  VirtualScheduler clock;
  bool finished = false;
  EXPECT_THROW(clock.runUntilDone(withTimeout(slowStep(1s, finished, nullptr, /*fails=*/true), 3s)),
               std::runtime_error);
}

TEST(WithTimeoutTest, StepThatIsAlreadyDoneNeedsNoTime) {
  VirtualScheduler clock;
  auto ready = []() -> QCoro::Task<int> { co_return 5; };
  EXPECT_EQ(clock.runUntilDone(withTimeout(ready(), 0ms)), 5);
}

TEST(WithTimeoutTest, VoidStepsAnswerWhetherTheyFinishedInTime) {
  VirtualScheduler clock;
  auto step = [](std::chrono::milliseconds d) -> QCoro::Task<> { co_await scheduler().sleep(d); };
  EXPECT_TRUE(clock.runUntilDone(withTimeout(step(1s), 2s)));
  EXPECT_FALSE(clock.runUntilDone(withTimeout(step(5s), 2s)));
  clock.advance(3s);  // the late step ends too, leaving no frame behind
}

}  // namespace
}  // namespace tarnwick::app
