/*
 * Checks the virtual clock against exact figures. Each test installs its own VirtualScheduler,
 * starts timers or coroutines, moves time by hand and compares what fired and at which elapsed
 * millisecond. Timers are started on the clock object directly, while coroutines reach the same
 * clock through scheduler(), which works because construction installs it. Queued calls are posted
 * to QCoreApplication::instance(), so the test binary needs an application object.
 */
#include "testing/virtual_scheduler.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QStringList>
#include <QTimeZone>
#include <stdexcept>
#include <vector>

#include "app/async/completion.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Counts steady time only, so suspend() and setWall() leave the result unchanged.
qint64 elapsed(const VirtualScheduler& c) {
  return c.steadyMs() - VirtualScheduler::kStartSteadyMs;
}

TEST(VirtualSchedulerTest, AdvanceFiresEveryRepeatAtItsOwnTime) {
  VirtualScheduler clock;
  std::vector<qint64> ticks;
  std::vector<qint64> wallAtTicks;
  TimerHandle tick = clock.periodic(1s, [&] {
    ticks.push_back(elapsed(clock));
    wallAtTicks.push_back(clock.wallMs() - VirtualScheduler::kStartWallMs);
  });
  // The window covers the due times 1000, 2000 and 3000; the next one, 4000, lies 500 ms past its
  // end, which is what nextDue() must report.
  clock.advance(3500ms);
  EXPECT_EQ(ticks, (std::vector<qint64>{1000, 2000, 3000}));
  EXPECT_EQ(wallAtTicks, ticks);
  EXPECT_EQ(elapsed(clock), 3500);
  EXPECT_EQ(clock.nextDue(), 500ms);
  EXPECT_EQ(clock.activeTimers(), 1);
}

TEST(VirtualSchedulerTest, JumpFiresOverdueTimersOnceAndLate) {
  VirtualScheduler clock;
  QStringList fired;  // "name@elapsed ms"
  auto record = [&](const char* name) {
    return [&, name] { fired << QStringLiteral("%1@%2").arg(name).arg(elapsed(clock)); };
  };
  TimerHandle tick = clock.periodic(1s, record("tick"));
  TimerHandle backoff = clock.singleShot(5s, record("backoff"));
  TimerHandle daily = clock.singleShot(24h, record("daily"));

  // The tick has missed ten due times (1000 to 10000) but fires once. Its first missed time, 1000,
  // comes before the backoff's 5000, which gives the expected order; the daily timer stays
  // pending.
  clock.jump(10500ms);
  EXPECT_EQ(fired, QStringList({"tick@10500", "backoff@10500"}))
      << "once each, late, in the order of their original due time";
  EXPECT_EQ(clock.nextDue(), 1s) << "the periodic timer restarts from the new time";

  // The tick was rescheduled to 10500 + 1000 = 11500, exactly the end of this window, so the end
  // must be inclusive.
  clock.advance(1s);
  EXPECT_EQ(fired, QStringList({"tick@10500", "backoff@10500", "tick@11500"}));
}

TEST(VirtualSchedulerTest, SuspendMovesTheBootClockButNoTimer) {
  VirtualScheduler clock;
  int fired = 0;
  TimerHandle tick = clock.periodic(1s, [&] { ++fired; });
  const qint64 steady = clock.steadyMs();
  const qint64 boot = clock.bootMs();
  clock.suspend(60s);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(clock.steadyMs(), steady);
  EXPECT_EQ(clock.bootMs(), boot + 60'000);
  EXPECT_EQ(clock.wallMs(), VirtualScheduler::kStartWallMs + 60'000);
  // The steady clock stood still during the sleep, so the tick still has its whole second to go.
  clock.advance(1s);
  EXPECT_EQ(fired, 1) << "the tick comes one interval after the last, not late";
  EXPECT_EQ(clock.bootMs(), boot + 61'000);
}

TEST(VirtualSchedulerTest, SetWallMovesOnlyTheWallClock) {
  VirtualScheduler clock;
  int fired = 0;
  TimerHandle t = clock.singleShot(1s, [&] { ++fired; });
  const QDateTime target(QDate(2026, 3, 7), QTime(3, 59, 30), QTimeZone::utc());
  clock.setWall(target);
  EXPECT_EQ(clock.wallNow(), target);
  EXPECT_EQ(elapsed(clock), 0);
  EXPECT_EQ(fired, 0);
  // The wall clock runs on from the time just set, ending at the target plus 1000 ms.
  clock.advance(1s);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(clock.wallMs(), target.toMSecsSinceEpoch() + 1000);
  clock.setWall(0);
  EXPECT_EQ(clock.wallMs(), 0);
}

TEST(VirtualSchedulerTest, ResumedStepsAndQueuedCallsProceedWithinOneAdvance) {
  VirtualScheduler clock;
  // A step that sleeps in a loop: every resumption schedules the next sleep,
  // which must still fire inside the same window.
  std::vector<qint64> wakeups;
  // The coroutine reads its captures through the closure object, so `poller` must stay alive until
  // the task has finished.
  auto poller = [&]() -> QCoro::Task<> {
    for (int i = 0; i < 3; ++i) {
      co_await scheduler().sleep(2s);
      wakeups.push_back(elapsed(clock));
    }
  };
  // A QCoro task starts at once and runs to its first suspension, so the first 2 s sleep is
  // already pending before time moves.
  auto task = poller();
  // A queued call (as the channels deliver replies) that starts a timer.
  QStringList fired;
  // Declared at test scope so that the handle outlives the queued lambda that assigns it.
  TimerHandle follow;
  // Fires at 1000; the queued call then runs with the clock still at 1000, so the follow-up falls
  // due at 1500, ahead of the poller's wake-up at 2000.
  TimerHandle first = clock.singleShot(1s, [&] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] { follow = clock.singleShot(500ms, [&] { fired << "follow-up"; }); },
        Qt::QueuedConnection);
  });
  clock.advance(6s);
  EXPECT_EQ(wakeups, (std::vector<qint64>{2000, 4000, 6000}));
  EXPECT_EQ(fired, QStringList({"follow-up"}));
}

// A queued call that queues the next one until `left` runs out, or forever.
void chain(int* left) {
  // The counter is read when the call runs, not when it is queued, so it must outlive the chain;
  // setting it to 0 ends even an endless chain at its next link.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [left] {
        if (*left == 0) return;
        if (*left > 0) --*left;
        chain(left);
      },
      Qt::QueuedConnection);
}

TEST(VirtualSchedulerTest, SettleRunsALongChainOfQueuedCallsToItsEndOrFailsLoudly) {
  VirtualScheduler clock;
  // Takes 5001 calls: 5000 that count down and a last one that finds 0 and stops.
  int left = 5'000;
  chain(&left);
  clock.settle();
  EXPECT_EQ(left, 0) << "every queued call ran";

  int endless = -1;
  chain(&endless);
  EXPECT_NONFATAL_FAILURE(clock.settle(), "still busy");
  // One link is still queued and points at this local, so the chain has to run out before the test
  // returns.
  endless = 0;
  clock.settle();
}

TEST(VirtualSchedulerTest, RunUntilDoneDrivesTimeOrGivesUp) {
  VirtualScheduler clock;
  auto backoff = []() -> QCoro::Task<int> {
    co_await scheduler().sleep(45s);
    co_return 3;
  };
  EXPECT_EQ(clock.runUntilDone(backoff()), 3);
  // The clock stops where the task finished, not at the 24 h default limit.
  EXPECT_EQ(elapsed(clock), 45'000);

  Completion<> never;
  EXPECT_THROW(clock.runUntilDone(never.wait()), std::runtime_error);
  // The sleep ends at 45 s, beyond the 10 s allowed.
  EXPECT_THROW(clock.runUntilDone(backoff(), 10s), std::runtime_error);
  EXPECT_THROW(clock.advance(-1ms), std::invalid_argument);
  // The tasks given up on end too, leaving no frame behind: giving up
  // leaves the clock where it was, so the backoff's 45 s are still ahead.
  never.complete();
  clock.advance(45s);
}

}  // namespace
}  // namespace tarnwick::app
