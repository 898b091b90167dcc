/*
 * Drives maybeDailySubRefresh() with a settable clock and a scripted source. make() builds a fresh
 * refresher; checkAt() then sets the wall clock, runs one check to its end and tells from the
 * source's call count whether it downloaded. Retry tests move the clock on and check at wallNow(),
 * so the check itself shifts nothing.
 */
#include "app/connection/daily_refresh.h"

#include <gtest/gtest.h>

#include "app/nodes/subscription.h"
#include "app/testing/connection_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

QDateTime local(int day, int hour, int minute) {
  return QDateTime(QDate(2025, 6, day), QTime(hour, minute), Qt::LocalTime);
}

class DailyRefreshTest : public ConnectionFixture {
 protected:
  DailyRefresh& make(int jitter, const QString& at = QStringLiteral("04:00")) {
    if (ctl_) ctl_->dispose();
    ctl_.reset();  // a new account below: a new controller
    // Written before the refresher exists, which reads the offset on its first check and then
    // keeps it.
    writePrefs(nlohmann::ordered_json{{"pref_sub_refresh_jitter", jitter}});
    signedIn();
    source_->list = {node("A", "a.example")};
    nodes_ = makeNodes();
    BrandConfig b = brand();
    b.subRefreshAt = at;
    daily_ = DailyRefresh::create(
        nodes_, DailyRefreshDeps{clock_, true, b.subRefreshMinuteOfDay(), b.subRefreshAt});
    return *daily_;
  }

  // One check at this local time; whether it downloaded.
  bool checkAt(const QDateTime& t) {
    clock_.setWall(t);
    const auto before = source_->calls.size();
    run(daily_->maybeDailySubRefresh());
    // A download that fails counts as well: true means tried, not succeeded.
    return source_->calls.size() > before;
  }

  std::shared_ptr<NodeList> nodes_;
  std::shared_ptr<DailyRefresh> daily_;
};

TEST_F(DailyRefreshTest, RunsOncePerDayFromTheRefreshTimePlusTheOffset) {
  struct Case {
    QString at;
    int jitter;
    QTime before;
    QTime due;
  };
  const Case cases[] = {
      {"04:00", 37, QTime(4, 36), QTime(4, 37)},
      {"23:30", 59, QTime(23, 58), QTime(23, 59)},  // clamped to the day's last minute
  };
  int day = 10;
  for (const Case& c : cases) {
    make(c.jitter, c.at);
    // A day of its own for each case, 11 and then 12, keeps the day recorded by the first from
    // stopping the second.
    ++day;
    EXPECT_FALSE(checkAt(local(day, c.before.hour(), c.before.minute()))) << c.at.toStdString();
    EXPECT_TRUE(checkAt(local(day, c.due.hour(), c.due.minute()))) << c.at.toStdString();
    EXPECT_EQ(daily_->jitter(), c.jitter);
    // Read from the store rather than from memory, as after a restart; noon only names the day.
    EXPECT_EQ(run(Store::getSubRefreshDay()), NodeList::dayKey(local(day, 12, 0)));
    EXPECT_FALSE(checkAt(local(day, c.due.hour(), c.due.minute()))) << "once a day";
  }
  EXPECT_TRUE(loggedLines().contains("订阅: 到点了(04:00),开始每日自动更新"));
  EXPECT_TRUE(checkAt(local(day + 1, 23, 59))) << "the next day";
}

TEST_F(DailyRefreshTest, TheLocalMinuteFollowsTheWallClockSecondBySecond) {
  make(37);
  const QDateTime due = local(12, 4, 37);
  // 04:36:30 and 04:36:59.999 share minute 276 of the day, one short of the target 277, so the
  // second check uses the remembered local time; the check at `due` must then replace it.
  EXPECT_FALSE(checkAt(due.addSecs(-30)));
  EXPECT_FALSE(checkAt(due.addMSecs(-1)));
  EXPECT_TRUE(checkAt(due));
  EXPECT_FALSE(checkAt(due.addSecs(1))) << "once a day";
  EXPECT_TRUE(checkAt(due.addDays(1))) << "the next day, the same minute";
}

TEST_F(DailyRefreshTest, ASuccessfulLoadEarlierThatDayCounts) {
  make(0);
  clock_.setWall(local(15, 3, 0));
  run(nodes_->loadNodes());
  // 04:00 has passed, but the load at 03:00 already recorded the 15th.
  EXPECT_FALSE(checkAt(local(15, 5, 0)));
  EXPECT_TRUE(checkAt(local(16, 5, 0)));
}

TEST_F(DailyRefreshTest, ACollisionOrANetworkFailureRetriesAfter300Seconds) {
  make(0);
  // The user's update is still loading when the refresh comes due.
  const Completion<> release = source_->holdNext();
  clock_.setWall(local(15, 5, 0));
  auto userLoad = nodes_->loadNodes();
  clock_.settle();
  run(daily_->maybeDailySubRefresh());
  EXPECT_TRUE(loggedLines().contains("订阅: 撞上了另一发,今天的自动更新稍后再试"));
  Completion<> copy = release;
  copy.complete();
  run(std::move(userLoad));
  // Both places are cleared, since a check that finds no day in memory takes it from the store.
  run(Store::setSubRefreshDay(QString()));
  nodes_->setSubRefreshDay(QString());  // as if that load had failed

  source_->fail(SubscriptionError(QStringLiteral("连不上")));
  clock_.advance(299s);
  EXPECT_FALSE(checkAt(clock_.wallNow()));
  // The wait ends at exactly 300 s: a check is refused only while the boot clock is below the
  // retry time.
  clock_.advance(1s);
  EXPECT_TRUE(checkAt(clock_.wallNow()));
  EXPECT_TRUE(loggedLines().contains("订阅: 每日自动更新没拉到(network),5 分钟后再试"));
  clock_.advance(300s);
  EXPECT_TRUE(checkAt(clock_.wallNow()));
}

TEST_F(DailyRefreshTest, ALockedSubscriptionWaitsForTheNextDayUnlessOnlyTheKeyWasMissing) {
  struct Case {
    SubCryptoReason reason;
    bool retriedIn300s;
    QString log;
  };
  // Both cases are locked errors; the reason alone separates a 300 s wait from marking the day
  // done.
  const Case cases[] = {
      {SubCryptoReason::keyUnavailable, true, "订阅: 每日自动更新没拉到(locked),5 分钟后再试"},
      {SubCryptoReason::decryptFailed, false,
       "订阅: 每日自动更新——订阅是加密的、这个版本解不开,今天不再重试"},
  };
  int day = 10;
  for (const Case& c : cases) {
    make(0);
    ++day;
    source_->fail(LockedSubscription(true, c.reason));
    EXPECT_TRUE(checkAt(local(day, 5, 0)));
    EXPECT_TRUE(loggedLines().contains(c.log));
    clock_.advance(300s);
    EXPECT_EQ(checkAt(clock_.wallNow()), c.retriedIn300s) << c.log.toStdString();
  }
}

TEST_F(DailyRefreshTest, TimeAsleepCountsTowardsTheRetry) {
  make(0);
  source_->fail(SubscriptionError(QStringLiteral("连不上")));
  EXPECT_TRUE(checkAt(local(15, 5, 0)));
  // The machine sleeps through the wait: the steady clock stands still.
  clock_.suspend(300s);
  // Measured on the steady clock, none of the 300 s would have passed here and the check would be
  // refused.
  EXPECT_TRUE(checkAt(clock_.wallNow()));
}

}  // namespace
}  // namespace tarnwick::app
