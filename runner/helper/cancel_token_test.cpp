/*
 * Checks the token by itself, then the watchdog driving it with real sleeps. Counting actions
 * stand in for the I/O abort, atomic where the timer thread runs them. Time checks leave slack for
 * a slow machine, and each token is declared before its watchdog, so the watchdog's destructor
 * stops the ticks before the token goes.
 */
#include "runner/helper/cancel_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runner/helper/call_watchdog.h"

namespace tarnwick::runner {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, FirstReasonStaysAndActionRunsOnce) {
  CancelToken token;
  int runs = 0;
  token.setOnCancel([&runs] { ++runs; });
  token.cancel(kNotCanceled);
  EXPECT_FALSE(token.isCanceled());
  EXPECT_EQ(runs, 0);

  token.cancel(kDeadline);
  token.cancel(kShutdown);
  EXPECT_EQ(token.reason(), kDeadline);
  EXPECT_TRUE(token.canceledByShutdown());
  EXPECT_EQ(runs, 1);

  token.rerunOnCancel();
  EXPECT_EQ(runs, 2);
  token.clearOnCancel();
  token.rerunOnCancel();
  EXPECT_EQ(runs, 2);
}

TEST(CancelToken, ActionSetAfterCancelRunsAtOnce) {
  CancelToken token;
  token.cancel(kShutdown);
  int runs = 0;
  token.setOnCancel([&runs] { ++runs; });
  EXPECT_EQ(runs, 1);
  token.setOnCancel([&runs] { ++runs; });  // one run already counted
  EXPECT_EQ(runs, 1);
}

TEST(CancelToken, ActionMayTouchTheToken) {
  // Actions run outside the token's lock.
  CancelToken token;
  bool sawCanceled = false;
  // The action takes the token's non-recursive mutex through isCanceled(), so a run under the lock
  // would hang here.
  token.setOnCancel([&] { sawCanceled = token.isCanceled(); });
  token.cancel(kDeadline);
  EXPECT_TRUE(sawCanceled);
}

TEST(CallWatchdog, StoppedInTimeNeverCancels) {
  CancelToken token;
  {
    CallWatchdog watchdog(&token, 10000);
    watchdog.stop();
    EXPECT_FALSE(watchdog.fired());
  }
  EXPECT_FALSE(token.isCanceled());
}

TEST(CallWatchdog, CancelsAtExpiryThenKeepsAborting) {
  CancelToken token;
  std::atomic<int> runs{0};
  token.setOnCancel([&runs] { ++runs; });
  const auto start = std::chrono::steady_clock::now();
  CallWatchdog watchdog(&token, 50);
  while (!token.isCanceled()) std::this_thread::sleep_for(5ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(token.reason(), kDeadline);
  // tick() sets the fired flag before it cancels, so a cancelled token means the flag is up.
  EXPECT_TRUE(watchdog.fired());
  // Ticks fall near 50, 300, 550 and 800 ms, four before the stop; three are asked for.
  std::this_thread::sleep_for(800ms);
  watchdog.stop();
  const int after = runs.load();
  EXPECT_GE(after, 3);  // once at expiry, then about every 250 ms
  // Longer than one tick, so a watchdog still running would raise the count.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(runs.load(), after);
}

TEST(CallWatchdog, RepeatsAbortWhenSomeoneElseCancelled) {
  CancelToken token;
  std::atomic<int> runs{0};
  token.setOnCancel([&runs] { ++runs; });
  CallWatchdog watchdog(&token, 10000);
  token.cancel(kShutdown);
  // One run comes from cancel() itself, the rest from ticks near 250 and 500 ms.
  std::this_thread::sleep_for(600ms);
  watchdog.stop();
  EXPECT_GE(runs.load(), 2);
  EXPECT_FALSE(watchdog.fired());
}

// Watchdogs share one timer: each keeps its own deadline, and stopping one
// leaves the others running.
TEST(CallWatchdog, ConcurrentWatchdogsKeepTheirOwnDeadlines) {
  CancelToken shortToken;
  CancelToken longToken;
  CancelToken stoppedToken;
  CallWatchdog longWatchdog(&longToken, 10000);
  CallWatchdog stoppedWatchdog(&stoppedToken, 50);
  stoppedWatchdog.stop();
  CallWatchdog shortWatchdog(&shortToken, 50);
  for (int i = 0; i < 200 && !shortToken.isCanceled(); ++i) std::this_thread::sleep_for(10ms);
  // Gives the stopped watchdog's 50 ms time to pass as well.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shortToken.reason(), kDeadline);
  EXPECT_FALSE(longToken.isCanceled());
  EXPECT_FALSE(longWatchdog.fired());
  EXPECT_FALSE(stoppedToken.isCanceled());
}

}  // namespace
}  // namespace tarnwick::runner
