#include "app/connection/plan_gate.h"

#include <gtest/gtest.h>

#include "app/net/clock_skew.h"
#include "app/testing/connection_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kMinuteMs = 60'000;

// The account refresh as a test scripts it: an answer, or none until the
// test releases it.
struct FakeRefresh {
  std::optional<AirportSession> record;
  bool silent = false;
  int calls = 0;
  QList<Completion<>> pending;

  // Static, with the fake passed as a shared_ptr by value: a call that is still suspended keeps
  // the fake alive by itself.
  static QCoro::Task<std::optional<AirportSession>> now(std::shared_ptr<FakeRefresh> self) {
    ++self->calls;
    if (self->silent) {
      // The copy in `pending` and the one awaited here share one completion, so release() wakes
      // this call through the list.
      const Completion<> wait;
      self->pending.append(wait);
      co_await wait;
      co_return std::nullopt;
    }
    const std::optional<AirportSession> record = self->record;  // co_return would move the member
    co_return record;
  }
  // Lets every silent refresh end (with no record).
  void release() {
    // The list is moved out first, so a refresh that is called while the waiters wake lands in
    // `pending` and does not disturb the loop.
    const QList<Completion<>> waiting = std::move(pending);
    pending.clear();
    for (Completion<> c : waiting) c.complete();
  }
};

struct FakeMeasure {
  std::optional<int> seconds;
  int calls = 0;
  std::optional<Completion<>> gate;

  static QCoro::Task<std::optional<int>> run(std::shared_ptr<FakeMeasure> self) {
    ++self->calls;
    if (self->gate) {
      // Copied, so a test may emplace a new gate for the next run while this one still waits on
      // the old one.
      const Completion<> wait = *self->gate;
      co_await wait;
    }
    const std::optional<int> seconds = self->seconds;
    co_return seconds;
  }
};

AirportSession plan(qint64 used, qint64 total, std::optional<qint64> expiredAt = std::nullopt) {
  AirportSession s;
  s.used = used;
  s.total = total;
  s.expiredAt = expiredAt;
  return s;
}

class PlanGateTest : public ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    resetClockSkewForTesting();
  }
  void TearDown() override {
    // Before dispose(): a refresh that hangs past the gate's own limit would otherwise stay
    // suspended beyond the test.
    refresh_->release();
    if (gate_) gate_->dispose();
    resetClockSkewForTesting();
    ConnectionFixture::TearDown();
  }

  PlanGate& makeGate(bool airport = true) {
    // In the table test the previous case may have left a hanging refresh; it ends here, before
    // its gate and controller are replaced.
    refresh_->release();
    makeController(airport);
    PlanGateDeps deps{clock_};
    deps.airportMode = airport;
    // Holds the fake by shared_ptr and ignores the `background` flag, so the tests do not check
    // how the gate sets it.
    deps.refreshAccount = [refresh = refresh_](bool) { return FakeRefresh::now(refresh); };
    deps.measureClock = [measure = measure_] { return FakeMeasure::run(measure); };
    deps.onRecovered = [this] { ++recoveries_; };
    gate_ = PlanGate::create(ctl_, deps);
    return *gate_;
  }

  qint64 nowS() const { return clock_.wallMs() / 1000; }

  std::shared_ptr<FakeRefresh> refresh_ = std::make_shared<FakeRefresh>();
  std::shared_ptr<FakeMeasure> measure_ = std::make_shared<FakeMeasure>();
  std::shared_ptr<PlanGate> gate_;
  int recoveries_ = 0;
};

TEST_F(PlanGateTest, TheGateBlocksOnlyOnFreshOrRecentData) {
  enum class Panel { silent, stillExhausted, recovered };
  struct Case {
    const char* what;
    AirportSession cached;
    bool ntpClock;
    std::optional<qint64> ageMinutes;  // of the cached record; nothing: unknown
    Panel panel;
    bool blocks;
    int refreshes;
    QString log;
  };
  // One hour before the virtual clock starts, so a plan with this expiry is over in each case that
  // uses it.
  const qint64 past = VirtualScheduler::kStartWallMs / 1000 - 3600;
  // The age limit is 10 minutes: 11 minutes old lets the user try, 3 minutes old blocks. A
  // 20-minute-old record still blocks when the panel confirms it, because the data is then new. An
  // expiry by an unconfirmed clock does not even cost a refresh, hence the 0 calls.
  const Case cases[] = {
      {"expiry by the device clock", plan(0, 0, past), false, 3, Panel::silent, false, 0, ""},
      {"used up, 11 min old, no answer", plan(10, 10), false, 11, Panel::silent, false, 1,
       "连接前复核:刷不到新数据,而手上这份已经 11 分钟 —— 不拦了,让用户自己试"},
      {"used up, 3 min old, no answer", plan(10, 10), false, 3, Panel::silent, true, 1,
       "连接被拦:trafficExhausted(已用 10/10,数据尚新)"},
      {"used up, age unknown, no answer", plan(10, 10), false, std::nullopt, Panel::silent, false,
       1, "连接前复核:刷不到新数据,而手上这份年龄不明 —— 不拦了,让用户自己试"},
      {"used up, confirmed by the panel", plan(10, 10), false, 20, Panel::stillExhausted, true, 1,
       "连接被拦:trafficExhausted(已用 10/10,数据是刚拉的)"},
      {"renewed meanwhile", plan(10, 10), false, 20, Panel::recovered, false, 1,
       "连接前复核:套餐已恢复正常,放行"},
      {"expired by a confirmed clock", plan(0, 0, past), true, 3, Panel::silent, true, 1,
       "连接被拦:expired(已用 0/0,数据尚新)"},
  };
  for (const Case& c : cases) {
    DiagLog::resetForTest();
    resetClockSkewForTesting();
    // A recorded skew of 0 makes the clock confirmed. Without it the same past expiry lets the
    // connect through.
    if (c.ntpClock) recordClockSkewFromCheck(0);
    refresh_->calls = 0;
    refresh_->silent = c.panel == Panel::silent;
    refresh_->record = c.panel == Panel::recovered ? plan(1, 10) : plan(10, 10);
    PlanGate& gate = makeGate();
    // The age is turned into a storage time: 11 minutes gives wallMs() - 660'000, beyond the
    // gate's 600'000. An unknown age is passed as nullopt, not as 0.
    gate.noteCachedSession(
        c.cached, c.ageMinutes ? std::optional<qint64>(clock_.wallMs() - *c.ageMinutes * kMinuteMs)
                               : std::nullopt);
    // With a silent panel nothing completes the refresh here, so the gate has to end by its own
    // limit.
    const std::optional<PlanStatus> verdict = clock_.runUntilDone(gate.planBlockAfterRecheck());
    EXPECT_EQ(verdict.has_value(), c.blocks) << c.what;
    if (verdict) {
      EXPECT_EQ(*verdict, *gate.planStatus()) << c.what;
    }
    EXPECT_EQ(refresh_->calls, c.refreshes) << c.what;
    if (!c.log.isEmpty()) {
      EXPECT_TRUE(loggedLines().contains(c.log)) << c.what;
    }
    // The flag must fall in each outcome, also after a refresh that never answered.
    EXPECT_FALSE(gate.planRechecking()) << c.what;
  }
}

TEST_F(PlanGateTest, GateRunsWithinFiveSecondsShareOneAnswer) {
  refresh_->silent = true;
  PlanGate& gate = makeGate();
  gate.noteCachedSession(plan(10, 10), clock_.wallMs());
  // Kept unfinished, so that the rechecking flag can be seen while the refresh hangs.
  auto first = gate.planBlockAfterRecheck();
  clock_.settle();
  EXPECT_TRUE(gate.planRechecking());
  clock_.advance(6s);
  const auto blocked = clock_.runUntilDone(std::move(first));
  ASSERT_TRUE(blocked);
  // The 5 s count from the end of a run, not its start: the first run ends at 6 s, so 8 s still
  // reuses its answer, although 8 s have passed since it began.
  clock_.advance(2s);
  EXPECT_EQ(clock_.runUntilDone(gate.planBlockAfterRecheck()), blocked);
  EXPECT_EQ(refresh_->calls, 1);
  // Now at 11 s, exactly 5 s after the end: the limit itself is already too old for reuse.
  clock_.advance(3s);
  clock_.runUntilDone(gate.planBlockAfterRecheck());
  EXPECT_EQ(refresh_->calls, 2) << "5 s after the last run the gate asks again";
}

TEST_F(PlanGateTest, CachedDataNeverReplacesAStatusFromFreshData) {
  PlanGate& gate = makeGate();
  gate.noteCachedSession(plan(10, 10), clock_.wallMs());
  EXPECT_EQ(gate.planStatus()->alert, PlanAlert::trafficExhausted);
  gate.noteFreshSession(plan(1, 10));
  // Stored at this very moment and still ignored: what counts is where the record came from, not
  // its age.
  gate.noteCachedSession(plan(10, 10), clock_.wallMs());
  EXPECT_EQ(gate.planStatus()->alert, PlanAlert::none);
  EXPECT_FALSE(gate.planFromCache());
  EXPECT_EQ(gate.planDataAt(), clock_.wallMs());
}

TEST_F(PlanGateTest, ARecoveredPlanReloadsTheServersAtMostOncePerHalfHour) {
  PlanGate& gate = makeGate();
  // A reload needs the change from used up to normal, so both records are sent each time.
  const auto recoverOnce = [&] {
    gate.noteFreshSession(plan(10, 10));
    gate.noteFreshSession(plan(1, 10));
  };
  recoverOnce();
  EXPECT_EQ(recoveries_, 1);
  EXPECT_TRUE(loggedLines().contains("订阅: 套餐恢复正常,补拉一次线路"));
  clock_.advance(29min);
  recoverOnce();
  EXPECT_EQ(recoveries_, 1);
  // 30 minutes after the first reload. The recovery ignored at 29 minutes did not restart the gap,
  // or this one would be ignored too.
  clock_.advance(1min);
  recoverOnce();
  EXPECT_EQ(recoveries_, 2);

  recoveries_ = 0;
  // makeGate reassigns gate_, so `gate` from above must not be used from here on.
  PlanGate& plain = makeGate(false);
  plain.noteFreshSession(plan(10, 10));
  plain.noteFreshSession(plan(1, 10));
  EXPECT_EQ(recoveries_, 0) << "plain mode has no servers to reload";
  EXPECT_FALSE(clock_.runUntilDone(plain.refreshSubscriptionNow()));
  EXPECT_EQ(refresh_->calls, 0);
}

TEST_F(PlanGateTest, RefreshNowTakesTheFreshRecord) {
  refresh_->record = plan(10, 10);
  PlanGate& gate = makeGate();
  EXPECT_TRUE(clock_.runUntilDone(gate.refreshSubscriptionNow()));
  EXPECT_EQ(gate.session(), plan(10, 10));
  EXPECT_EQ(gate.planStatus()->alert, PlanAlert::trafficExhausted);
  EXPECT_FALSE(gate.planFromCache());
  EXPECT_EQ(measure_->calls, 1) << "a stale clock is measured first";

  // The panel gives no record now: the call reports false and the earlier session stays.
  refresh_->record.reset();
  EXPECT_FALSE(clock_.runUntilDone(gate.refreshSubscriptionNow()));
  EXPECT_EQ(gate.session(), plan(10, 10));
}

TEST_F(PlanGateTest, OneClockMeasurementAtATimeAndOnlyWhenStale) {
  PlanGate& gate = makeGate();
  measure_->seconds = 42;
  measure_->gate.emplace();
  auto a = gate.ensureClockMeasured();
  // Started while the first measurement hangs on its gate; it must join that one, so the count
  // stays at 1.
  auto b = gate.ensureClockMeasured();
  clock_.settle();
  measure_->gate->complete();
  clock_.runUntilDone(std::move(a));
  clock_.runUntilDone(std::move(b));
  EXPECT_EQ(measure_->calls, 1);
  EXPECT_EQ(clockSkewSource(), "ntp");
  EXPECT_EQ(clockSkewSeconds(), 42);
  EXPECT_TRUE(loggedLines().contains("时钟: 重新量到偏差 42 秒(正数=本机快)"));

  clock_.runUntilDone(gate.ensureClockMeasured());
  EXPECT_EQ(measure_->calls, 1) << "a fresh measurement is not repeated";

  // Over the 10 s limit: nothing is recorded, the waiter goes on.
  resetClockSkewForTesting();
  // A new, open gate: the old one is completed and would let the measurement answer at once.
  measure_->gate.emplace();
  clock_.runUntilDone(gate.ensureClockMeasured());
  EXPECT_FALSE(clockSkewSource().has_value());
  // Lets the late measurement end, so no coroutine is left waiting on the gate.
  measure_->gate->complete();
}

}  // namespace
}  // namespace tarnwick::app
