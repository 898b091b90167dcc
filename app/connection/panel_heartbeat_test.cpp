/*
 * Drives PanelHeartbeat through fake account and server-list sources and a clock the tests move by
 * hand, so periods, timeouts and sleep pass without real waiting. A test signs in, builds the
 * heartbeat with its node list and plan gate through make, then triggers beats by the timer or
 * directly. Results are read from the number of requests and list loads, the stored session, the
 * gate's status and the log lines that name the reason for a reload. Holding a fake reply back
 * lets a test change the account or start another beat while one is under way.
 */
#include "app/connection/panel_heartbeat.h"

#include <gtest/gtest.h>

#include "app/connection/plan_gate.h"
#include "app/nodes/subscription.h"
#include "app/testing/connection_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Differs from the address in the signed-in record, so a reply carrying it counts as an address
// change.
const QString kNewSubUrl = QStringLiteral("https://panel.example/sub?token=new");

class PanelHeartbeatTest : public ConnectionFixture {
 protected:
  void TearDown() override {
    // The timer stops and the gate leaves the refresh listeners before the fixture goes down. The
    // null checks cover a test that ends before make.
    if (heartbeat_) heartbeat_->pauseAlive();
    if (gate_) gate_->dispose();
    ConnectionFixture::TearDown();
  }

  PanelHeartbeat& make(std::chrono::seconds period = 300s) {
    nodes_ = makeNodes();
    PlanGateDeps planDeps{clock_};
    // Panel mode must be on for both objects; without it refreshAliveIp returns before asking and
    // the gate ignores recoveries.
    planDeps.airportMode = true;
    gate_ = PlanGate::create(ctl_, planDeps);
    PanelHeartbeatDeps deps{clock_};
    deps.airportMode = true;
    deps.period = period;
    // Copies the pointer and not the fake, so a hold placed after make still reaches this
    // heartbeat.
    deps.ask = [account = account_](QString token) {
      return FakeAccountSource::ask(account, std::move(token));
    };
    heartbeat_ = PanelHeartbeat::create(ctl_, nodes_, gate_, deps);
    return *heartbeat_;
  }

  // While another request is in flight this returns at once without asking.
  void beat() { run(heartbeat_->refreshAliveIp()); }

  std::shared_ptr<NodeList> nodes_;
  std::shared_ptr<PlanGate> gate_;
  std::shared_ptr<PanelHeartbeat> heartbeat_;
};

// An interval of 10 s is raised to 60 s and one of 86400 s lowered to 3600 s. No beat is made at
// the start, so the first request must fall on the last second of the period and not before.
TEST_F(PanelHeartbeatTest, ThePeriodIsTheBrandsClampedInterval) {
  for (const auto& [seconds, period] : {std::pair{10LL, 60s}, std::pair{86400LL, 3600s}}) {
    signedIn();
    BrandConfig b = brand();
    b.aliveRefreshSeconds = seconds;
    PanelHeartbeat& heartbeat = make(b.aliveRefreshInterval());
    const int asked = account_->asked;
    heartbeat.startAliveTimer(false);
    clock_.advance(period - 1s);
    EXPECT_EQ(account_->asked, asked) << seconds;
    clock_.advance(1s);
    EXPECT_EQ(account_->asked, asked + 1) << seconds;
    heartbeat.pauseAlive();
  }
}

// The first beat is at 0, the pause at 10 s and the resume at 20 s: less than 300 s have passed,
// so the next request waits until 320 s. The second pause lasts 600 s, more than a period, and
// resuming asks at once.
TEST_F(PanelHeartbeatTest, ResumingBeatsAtOnceOnlyAfterAWholePeriod) {
  signedIn();
  PanelHeartbeat& heartbeat = make();
  heartbeat.startAliveTimer();
  clock_.settle();
  EXPECT_EQ(account_->asked, 1);
  clock_.advance(10s);
  heartbeat.pauseAlive();
  clock_.advance(10s);
  heartbeat.resumeAlive();
  clock_.settle();
  EXPECT_EQ(account_->asked, 1) << "20 s after the last beat";
  clock_.advance(300s);
  EXPECT_EQ(account_->asked, 2) << "one period after resuming";

  heartbeat.pauseAlive();
  clock_.advance(10min);
  heartbeat.resumeAlive();
  clock_.settle();
  EXPECT_EQ(account_->asked, 3);
  EXPECT_TRUE(heartbeat.timerRunning());
}

TEST_F(PanelHeartbeatTest, AReplyGivesTheDeviceCountAndAFreshPlan) {
  signedIn(QLatin1String(kSubUrl));
  // With 10 used of 10 the plan counts as exhausted. The device count arrives as text and must
  // still be read as a number, while a null limit stays empty.
  PanelJson reply = subscriptionReply(kSubUrl, 10, 10);
  reply["data"]["alive_ip"] = "3";
  reply["data"]["device_limit"] = nullptr;
  account_->reply = reply;
  PanelHeartbeat& heartbeat = make();
  beat();
  EXPECT_EQ(account_->tokens, QStringList({kToken}));
  EXPECT_EQ(heartbeat.aliveIp(), 3);
  EXPECT_EQ(heartbeat.deviceLimit(), std::nullopt);
  ASSERT_TRUE(gate_->planStatus());
  EXPECT_EQ(gate_->planStatus()->alert, PlanAlert::trafficExhausted);
  EXPECT_FALSE(gate_->planFromCache());
  const auto stored = run(Store::getSession());
  ASSERT_TRUE(stored);
  EXPECT_EQ(AirportSession::fromJson(*stored).used, 10);
  EXPECT_TRUE(source_->calls.isEmpty()) << "the same address loads nothing";
}

TEST_F(PanelHeartbeatTest, AReplyForAnAccountThatChangedMeanwhileIsDropped) {
  signedIn();
  account_->reply = subscriptionReply(kNewSubUrl, 10, 10);
  make();
  const Completion<> release = account_->holdNext();
  auto beating = heartbeat_->refreshAliveIp();
  clock_.settle();
  // The beat has already read the old token and waits for its reply, so the second token read in
  // takeReply finds a different login.
  run(Store::saveAuth(QStringLiteral("other-token"), QStringLiteral("a@example.com")));
  // The handle is const and completing it is not, so a copy does it; both refer to the same held
  // reply.
  Completion<> copy = release;
  copy.complete();
  run(std::move(beating));
  EXPECT_TRUE(loggedLines().contains("心跳: 拿到数据时账号已经变了,丢弃"));
  EXPECT_FALSE(gate_->planStatus());
  EXPECT_EQ(AirportSession::fromJson(*run(Store::getSession())).subscribeUrl, kSubUrl);
  EXPECT_TRUE(source_->calls.isEmpty());
}

// A beat that finds the plan unchanged only confirms the record's time: the
// preference file is not written whole on the UI thread for that.
TEST_F(PanelHeartbeatTest, AnUnchangedPlanRefreshesItsTimeOffTheUiThread) {
  signedIn();
  account_->reply = subscriptionReply(kSubUrl, 0, 0);
  make();
  beat();  // stores the panel's record
  clock_.advance(300s);
  // Counting starts after the first beat, which writes the whole record; the second finds equal
  // fields and only touches the time.
  const auto writes = countWriteThreads();
  beat();
  EXPECT_EQ(writes->onTestThread, 0);
  EXPECT_EQ(writes->elsewhere, 1);
  EXPECT_EQ(run(Store::getSessionAt()), clock_.wallMs());
}

TEST_F(PanelHeartbeatTest, OneBeatAtATimeEvenWhenTheRequestOutlivesItsWait) {
  signedIn();
  account_->reply = subscriptionReply(kSubUrl, 0, 0);
  PanelHeartbeat& heartbeat = make();
  Completion<> release = account_->holdNext();
  auto beating = heartbeat.refreshAliveIp();
  // Reaching the 8 s limit ends the beat, but the held request keeps the flag. The beat that
  // follows asks nothing, and the late reply does no more than clear the flag.
  clock_.advance(8s);
  run(std::move(beating));
  EXPECT_TRUE(heartbeat.aliveInFlight());
  beat();
  EXPECT_EQ(account_->asked, 1) << "the request still runs";
  release.complete();
  clock_.settle();
  EXPECT_FALSE(heartbeat.aliveInFlight());
  EXPECT_FALSE(gate_->planStatus()) << "a reply after the wait is not used";
  beat();
  EXPECT_EQ(account_->asked, 2);
}

TEST_F(PanelHeartbeatTest, ANewAddressOrAnOwedLoadReloadsTheServers) {
  signedIn();
  source_->list = {node("A", "a.example")};
  account_->reply = subscriptionReply(kNewSubUrl, 0, 0);
  make();

  // A load of the user's runs when the address changes: the reload is owed.
  const Completion<> release = source_->holdNext();
  auto userLoad = nodes_->loadNodes();
  clock_.settle();
  // This beat saves the new address but cannot load, as the user's load holds the source.
  beat();
  EXPECT_TRUE(loggedLines().contains("心跳: 订阅地址变了,顺手把线路也拉一遍"));
  EXPECT_TRUE(heartbeat_->subRetryOwed());
  Completion<> copy = release;
  copy.complete();
  run(std::move(userLoad));
  ASSERT_EQ(source_->calls.size(), 1);

  // The stored address now equals the reply's, so the owed reload alone causes the second load.
  beat();
  EXPECT_TRUE(loggedLines().contains("心跳: 上次撞车欠着一发,补上"));
  EXPECT_FALSE(heartbeat_->subRetryOwed());
  ASSERT_EQ(source_->calls.size(), 2);
  EXPECT_EQ(source_->calls[1].url, kNewSubUrl);

  beat();
  EXPECT_EQ(source_->calls.size(), 2) << "nothing changed, nothing owed";
}

TEST_F(PanelHeartbeatTest, AfterANetworkFailureTheListIsRetriedAtMostEveryHalfHour) {
  signedIn();
  source_->fail(SubscriptionError(QStringLiteral("连不上")));
  account_->reply = subscriptionReply(kSubUrl, 0, 0);
  make();
  // This failure is not the heartbeat's own retry and starts no half hour, so the first beat
  // retries at once. With that retry at 0, the beat at 20 minutes is too early and the one at 31
  // minutes loads again.
  run(nodes_->loadNodes());
  ASSERT_EQ(nodes_->nodeError(), NodeError::network);
  ASSERT_EQ(source_->calls.size(), 1);

  beat();
  EXPECT_TRUE(loggedLines().contains("心跳: 上次是网络原因没拉到线路,补拉一次"));
  EXPECT_EQ(source_->calls.size(), 2);
  clock_.advance(20min);
  beat();
  EXPECT_EQ(source_->calls.size(), 2);
  clock_.advance(11min);
  beat();
  EXPECT_EQ(source_->calls.size(), 3);
}

TEST_F(PanelHeartbeatTest, TimeAsleepCountsForTheResumeAndTheNetworkRetry) {
  signedIn();
  source_->fail(SubscriptionError(QStringLiteral("连不上")));
  account_->reply = subscriptionReply(kSubUrl, 0, 0);
  PanelHeartbeat& heartbeat = make();
  run(nodes_->loadNodes());
  heartbeat.startAliveTimer();
  clock_.settle();
  ASSERT_EQ(account_->asked, 1);
  ASSERT_EQ(source_->calls.size(), 2) << "the beat retried the failed list";

  // The lid closes for 40 minutes: the steady clock stands still meanwhile.
  heartbeat.pauseAlive();
  // Both gaps are read from the boot clock, which moves on by 40 minutes here: more than the 300 s
  // period and the 30 minutes between retries.
  clock_.suspend(40min);
  heartbeat.resumeAlive();
  clock_.settle();
  EXPECT_EQ(account_->asked, 2) << "coming back after a long pause beats at once";
  EXPECT_EQ(source_->calls.size(), 3) << "the half hour between list retries has passed";
}

}  // namespace
}  // namespace tarnwick::app
