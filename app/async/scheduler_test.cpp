/*
 * Checks timer order, cancellation, handle ownership, error reporting and sleeping on a virtual
 * clock, then the real scheduler on Qt time. The virtual tests schedule work, move time with
 * advance() or runUntilDone(), and can compare firing times exactly. A VirtualScheduler is also
 * the process-wide scheduler() while it exists, so code that calls scheduler() lands on the test's
 * clock. The real-time test uses lower bounds and waits in the event loop instead.
 */
#include "app/async/current_scheduler.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/async/real_scheduler.h"
#include "app/async/spawn.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

TEST(SchedulerTest, SingleShotsFireInDueOrderAndCancelledOnesNever) {
  VirtualScheduler clock;
  QStringList fired;
  std::vector<qint64> firedAt;
  // Makes a callback that notes its name and the time since the clock's start. The name is
  // captured by value because the parameter is gone when the callback runs.
  auto record = [&](const char* name) {
    return [&, name] {
      fired << name;
      firedAt.push_back(clock.steadyMs() - VirtualScheduler::kStartSteadyMs);
    };
  };
  // Created out of due order, so firing in creation order would fail; only the two 200 ms timers
  // must keep it.
  TimerHandle late = clock.singleShot(300ms, record("late"));
  TimerHandle early = clock.singleShot(100ms, record("early"));
  TimerHandle tieA = clock.singleShot(200ms, record("tieA"));
  TimerHandle tieB = clock.singleShot(200ms, record("tieB"));
  TimerHandle cancelled = clock.singleShot(150ms, record("cancelled"));
  std::optional<TimerHandle> dropped = clock.singleShot(150ms, record("dropped"));
  cancelled.cancel();
  dropped.reset();
  EXPECT_FALSE(cancelled.isActive());

  clock.advance(1s);

  EXPECT_EQ(fired, QStringList({"early", "tieA", "tieB", "late"}));
  EXPECT_EQ(firedAt, (std::vector<qint64>{100, 200, 200, 300}));
  EXPECT_FALSE(early.isActive()) << "a fired single-shot is spent";
}

TEST(SchedulerTest, ZeroAndNegativeDelaysFireFromTheEventLoopNotInline) {
  VirtualScheduler clock;
  int runs = 0;
  TimerHandle zero = clock.singleShot(0ms, [&] { ++runs; });
  TimerHandle negative = clock.singleShot(-5s, [&] { ++runs; });
  EXPECT_EQ(runs, 0);
  // singleShot() raises -5 s to 0, so both timers are due now and need no time to pass.
  clock.advance(0ms);
  EXPECT_EQ(runs, 2);
}

TEST(SchedulerTest, PeriodicRepeatsUntilCancelledEvenFromItsOwnCallback) {
  VirtualScheduler clock;
  int ticks = 0;
  TimerHandle tick;
  tick = clock.periodic(1s, [&] {
    if (++ticks == 3) {
      // fire() holds its own copy of the callback, so cancelling here does not destroy the
      // function that is running.
      tick.cancel();
    }
  });
  // Ticks fall at 1 s and 2 s; the third, at 3 s, comes in the next advance and cancels the rest.
  clock.advance(2500ms);
  EXPECT_EQ(ticks, 2);
  EXPECT_TRUE(tick.isActive());
  clock.advance(10s);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(tick.isActive());
}

TEST(SchedulerTest, CallbackMayClearOrReplaceItsOwnHandle) {
  VirtualScheduler clock;
  // The one-timer-at-a-time pattern: the callback clears itself and may
  // schedule the next attempt into the same handle.
  int attempts = 0;
  TimerHandle retry;
  std::function<void()> attempt = [&] {
    retry = TimerHandle();
    if (++attempts < 3) {
      retry = clock.singleShot(5s, attempt);
    }
  };
  retry = clock.singleShot(5s, attempt);
  // Attempts are due at 5, 10 and 15 s, so 14 s covers two and one more second brings the last.
  clock.advance(14s);
  EXPECT_EQ(attempts, 2);
  clock.advance(1s);
  EXPECT_EQ(attempts, 3);
  EXPECT_FALSE(retry.isActive());
  EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(SchedulerTest, MovingAHandleKeepsTheTimerAndAssigningCancelsTheOldOne) {
  VirtualScheduler clock;
  QStringList fired;
  TimerHandle a = clock.singleShot(1s, [&] { fired << "a"; });
  TimerHandle moved = std::move(a);
  TimerHandle b = clock.singleShot(1s, [&] { fired << "b"; });
  // The assignment cancels the 1 s timer before taking over the new one, so "b" is never recorded.
  b = clock.singleShot(2s, [&] { fired << "c"; });
  clock.advance(3s);
  EXPECT_EQ(fired, QStringList({"a", "c"}));
}

TEST(SchedulerTest, TimerCallbackThatThrowsIsReportedAndTimerGoesOn) {
  VirtualScheduler clock;
  QStringList reports;
  setAsyncErrorSink(
      [&](const QString& label, const QString& error) { reports << label + ": " + error; });
  int ticks = 0;
  TimerHandle t = clock.periodic(1s, [&] {
    ++ticks;
    throw std::runtime_error("boom");
  });
  clock.advance(2s);
  // The sink writes to the local list, so it is removed before the list goes away.
  setAsyncErrorSink({});
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(reports, QStringList({"timer: boom", "timer: boom"}));
}

QCoro::Task<qint64> sleepThenRead(Scheduler& s, std::chrono::milliseconds d) {
  co_await s.sleep(d);
  co_return s.steadyMs();
}

TEST(SchedulerTest, SleepResumesAtTheVirtualDueTime) {
  VirtualScheduler clock;
  bool resumed = false;
  // The closure is named so that its captures outlive the suspended step.
  auto step = [&]() -> QCoro::Task<> {
    co_await scheduler().sleep(45s);
    resumed = true;
  };
  auto task = step();
  clock.advance(44999ms);
  EXPECT_FALSE(resumed);
  clock.advance(1ms);
  EXPECT_TRUE(resumed);
  // The clock already stands 45,000 ms past its start, and this sleep adds 15,000.
  EXPECT_EQ(clock.runUntilDone(sleepThenRead(clock, 15s)),
            VirtualScheduler::kStartSteadyMs + 45'000 + 15'000);
}

TEST(SchedulerTest, ProcessWideSchedulerFollowsInstalledOnes) {
  RealScheduler real;
  ScopedScheduler installed(real);
  EXPECT_EQ(&scheduler(), &real);
  {
    VirtualScheduler clock;
    EXPECT_EQ(&scheduler(), &clock);
    {
      VirtualScheduler inner;
      EXPECT_EQ(&scheduler(), &inner);
    }
    EXPECT_EQ(&scheduler(), &clock);
  }
  EXPECT_EQ(&scheduler(), &real);
}

// The DeathTest suffix makes GoogleTest run this suite before ordinary ones; the call itself dies
// in a child process.
TEST(SchedulerDeathTest, NoSchedulerIsMadeAtFirstUse) {
  // Start-up installs the scheduler; reaching for one before that is a fault
  // in the start-up order, not a reason to make a second clock.
  EXPECT_DEATH(scheduler(), "the scheduler used before start-up installed it");
}

TEST(RealSchedulerTest, TimersAndSleepRunOnQtTime) {
  RealScheduler real;
  QElapsedTimer elapsed;
  elapsed.start();
  const qint64 steadyBefore = real.steadyMs();
  QCoro::waitFor(real.sleep(20ms));
  EXPECT_GE(elapsed.elapsed(), 19);
  EXPECT_GE(real.steadyMs() - steadyBefore, 19);
  EXPECT_NEAR(real.wallMs(), QDateTime::currentMSecsSinceEpoch(), 1000);

  int single = 0;
  int cancelled = 0;
  int ticks = 0;
  TimerHandle once = real.singleShot(5ms, [&] { ++single; });
  TimerHandle never = real.singleShot(5ms, [&] { ++cancelled; });
  never.cancel();
  TimerHandle tick;
  tick = real.periodic(5ms, [&] {
    if (++ticks == 3) {
      // QtTimer is inside its own timeout here, so this takes the path that hands the QTimer to
      // deleteLater() instead of deleting it.
      tick = TimerHandle();  // drops its own timer mid-emission
    }
  });
  // Waits for the third tick however late a loaded machine delivers it (a
  // stalled loop runs a late periodic timer once, not once per interval),
  // then long enough for a timer that failed to stop to tick again.
  QElapsedTimer waiting;
  waiting.start();
  while (ticks < 3 && waiting.elapsed() < 10'000) QCoro::waitFor(real.sleep(5ms));
  QCoro::waitFor(real.sleep(50ms));
  EXPECT_EQ(single, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace tarnwick::app
