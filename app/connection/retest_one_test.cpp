// The single-server retest queue against the scripted core, on virtual time.

#include "app/connection/retest_one.h"

#include <gtest/gtest.h>

#include <QFile>

#include "app/base/win_prefs.h"
#include "app/connection/latency_round.h"
#include "app/nodes/kernel_config.h"
#include "app/testing/connection_fixture.h"
#include "app/testing/fake_core_runner.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Note = std::optional<QString>;
using Record = tarnwick::testing::TaskRecord<Note>;

// Both suites use this list; its valid indexes are 0 to 2, so 3 and -1 are the nearest indexes
// outside it.
const QList<ProxyNode> kTrio = {node("A", "a.example"), node("B", "b.example"),
                                node("C", "c.example")};

// The queue and the latency round share one scripted core and one virtual clock. A test taps,
// scripts what the core prints, then advances the clock so that the queue can move on.
class RetestOneTest : public ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    DiagLog::setTestMode(true);
  }

  // Replaces the controller, node list, round and queue on each call but keeps core_ and its
  // recorded starts. The returned reference points into retest_, so use it only until the next
  // make().
  RetestOne& make(bool airport = false) {
    makeController(airport);
    ctl_->setNodes(kTrio, 0);
    nodes_ = makeNodes(airport);
    latency_ = LatencyRound::create(ctl_, LatencyRoundDeps{clock_, core_, brand(airport), {}});
    retest_ =
        RetestOne::create(ctl_, latency_, nodes_, RetestOneDeps{clock_, core_, brand(airport), {}});
    return *retest_;
  }

  // Asks the controller for the tag, so no test assumes that a tag equals the node's name.
  QString tag(int i) const { return ctl_->nodeTags()[i]; }

  // Starts a retest without waiting for it, so that several can overlap; the record tells later
  // whether it finished and with which note.
  std::shared_ptr<Record> tap(int index) {
    auto record = std::make_shared<Record>();
    Record::start(retest_->retestOne(index), record);
    return record;
  }

  // The running core answers for server `i`.
  void answer(int i, const QString& fields) {
    // The fields are raw JSON text beginning with a comma, or the line would not parse: for server
    // 1, a delay field of 87 is added right behind the node field.
    core_->last().out("{\"node\":\"" + tag(i) + "\"" + fields + "}");
    core_->last().out(QStringLiteral(R"({"done":true})"));
  }

  bool logged(const QString& line) const { return loggedLines().contains(line); }
  bool loggedStart(const QString& start) const {
    const QStringList lines = loggedLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& l) { return l.startsWith(start); });
  }

  std::shared_ptr<FakeCoreRunner> core_ = std::make_shared<FakeCoreRunner>();
  std::shared_ptr<NodeList> nodes_;
  std::shared_ptr<LatencyRound> latency_;
  std::shared_ptr<RetestOne> retest_;
};

// The second tap joins the first: one core start serves both callers, and both finish at the same
// moment.
TEST_F(RetestOneTest, ADoubleTapRunsTheCoreOnceAndShowsAsRunningForAtLeastHalfASecond) {
  RetestOne& retest = make();
  const auto first = tap(1);
  const auto second = tap(1);
  ASSERT_EQ(core_->starts.size(), 1u);
  EXPECT_TRUE(retest.isRetesting(1));
  EXPECT_FALSE(retest.isRetesting(0));

  // The core runs over a configuration of that server alone, named in the
  // arguments, in a file that is gone afterwards.
  const FakeCoreRunner::Start& start = core_->starts[0];
  // Only the last two arguments are compared; what stands before them is left open.
  EXPECT_EQ(start.args.mid(start.args.size() - 2), QStringList({"-urltest-only", tag(1)}));
  EXPECT_TRUE(start.configPath.endsWith("/urltest-one.json"));
  const Json config = Json::parse(start.configText.toStdString());
  ASSERT_EQ(config["outbounds"].size(), 1u);
  EXPECT_EQ(config["outbounds"][0]["name"], tag(1).toStdString());
  EXPECT_EQ(config["groups"][0]["outbounds"], Json::array({tag(1).toStdString()}));
  EXPECT_EQ(config["groups"][0]["default"], tag(1).toStdString());

  // The answer comes at 100 ms, and 399 ms more make 499, one short of kMinSpin, so the callers
  // still wait. The next millisecond reaches 500 and releases them.
  clock_.advance(100ms);
  answer(1, R"(,"delay":87)");
  clock_.advance(399ms);
  EXPECT_FALSE(first->finished) << "still spinning";
  EXPECT_TRUE(retest.isRetesting(1));
  clock_.advance(1ms);
  ASSERT_TRUE(first->finished && second->finished);
  EXPECT_EQ(*first->value, std::nullopt);
  EXPECT_EQ(*second->value, std::nullopt);
  EXPECT_FALSE(retest.isRetesting(1));
  EXPECT_EQ(latency_->delays(), (Delays{{tag(1), 87}}));
  EXPECT_EQ(core_->starts.size(), 1u);
  // The core is killed even after it has answered and reported its end.
  EXPECT_GE(*core_->starts[0].kills, 1);
  EXPECT_FALSE(QFile::exists(start.configPath));
  // The logged time is 100 + 399 + 1 = 500 ms: it covers the minimum spin, not just the 100 ms
  // until the answer.
  EXPECT_TRUE(logged("单条测速: 「" + tag(1) + "」→ 87ms 走=内核子进程 耗时 500ms"));
  clock_.settle();
  EXPECT_NE(run(Store::getLatencyCache()), "") << "a retest with a delay writes the cache";
}

// The taps come in the order 2, 0, 1, which differs from the list order, so a queue that followed
// the list would fail here.
TEST_F(RetestOneTest, TapsOnThreeServersRunOneAfterAnotherInTheirOrder) {
  RetestOne& retest = make();
  const auto c = tap(2);
  const auto a = tap(0);
  const auto b = tap(1);
  // Waiting servers count as retesting too, although only server 2 has a core at this point.
  for (int i : {0, 1, 2}) EXPECT_TRUE(retest.isRetesting(i));
  for (int i : {2, 0, 1}) {
    ASSERT_EQ(core_->starts.back().args.last(), tag(i));
    answer(i, R"(,"delay":)" + QString::number(100 + i));
    // The minimum spin has to pass before the next server's core starts, which the next pass then
    // finds as the newest start.
    clock_.advance(500ms);
    EXPECT_FALSE(retest.isRetesting(i));
  }
  EXPECT_EQ(core_->starts.size(), 3u);
  EXPECT_TRUE(a->finished && b->finished && c->finished);
  EXPECT_EQ(latency_->delays(), (Delays{{tag(0), 100}, {tag(1), 101}, {tag(2), 102}}));
}

// Each case plays one way a run can end. The two oversized delays, 1e300 and 2147483648.5 (the
// largest int is 2147483647), must be read as no delay, so the reason decides and -1 is stored.
TEST_F(RetestOneTest, WhatTheCoreSaysBecomesAResultOrANote) {
  struct Case {
    const char* what;
    std::function<void()> core;  // after the start
    Note note;
    // Nothing means that the map must have no entry at all, which differs from -1, a stored
    // failure.
    std::optional<int> delay;  // in the delays map afterwards
    // Begins with the bracket that closes the tag; the loop puts the fixed start and the tag
    // before it.
    const char* log;           // the start of the result line
  };
  const Case cases[] = {
      {"a failure with its reason",
       [this] { answer(1, R"(,"delay":null,"reason":"DIAL_TIMEOUT")"); }, std::nullopt, -1,
       "」→ 超时 reason=DIAL_TIMEOUT 走=内核子进程"},
      {"a delay too large for an int reads as none",
       [this] { answer(1, R"(,"delay":1e300,"reason":"DIAL_TIMEOUT")"); }, std::nullopt, -1,
       "」→ 超时 reason=DIAL_TIMEOUT 走=内核子进程"},
      {"a delay just past an int reads as none",
       [this] { answer(1, R"(,"delay":2147483648.5,"reason":"DIAL_TIMEOUT")"); }, std::nullopt,
       -1, "」→ 超时 reason=DIAL_TIMEOUT 走=内核子进程"},
      {"a server the core cannot use", [this] { answer(1, R"(,"delay":-1,"reason":"SKIPPED")"); },
       "retestNodeUnusable", std::nullopt, "」没有结果 reason=SKIPPED"},
      {"output of other servers and noise, then the end",
       [this] {
         // Error output is no result, but it returns in the log line checked after the loop.
         core_->last().err(QStringLiteral("dial failed"));
         // A delay for another server must not be taken as the result for server 1.
         core_->last().out("{\"node\":\"" + tag(0) + "\",\"delay\":5}");
         core_->last().out(QStringLiteral("not json"));
         // Ends the output without a done line, so the run finishes with no result for the server.
         core_->last().close();
       },
       "retestNoResult", std::nullopt, "」没有结果 reason=NO_OUTPUT"},
      {"no end within 50 s", [this] { clock_.advance(50s); }, "retestNoResult", std::nullopt,
       "」没有结果 reason=APP_TIMEOUT"},
  };
  for (const Case& c : cases) {
    // The parts are new for each case: the last three expect no entry for the tag although earlier
    // ones stored -1 under it.
    make();
    const auto record = tap(1);
    c.core();
    // Passes the minimum spin, since most cases answer at time zero.
    clock_.advance(500ms);
    ASSERT_TRUE(record->finished) << c.what;
    EXPECT_EQ(*record->value, c.note) << c.what;
    EXPECT_EQ(latency_->delays().contains(tag(1)), c.delay.has_value()) << c.what;
    if (c.delay) {
      EXPECT_EQ(latency_->delays().value(tag(1)), *c.delay) << c.what;
    }
    EXPECT_TRUE(loggedStart("单条测速: 「" + tag(1) + QString::fromUtf8(c.log))) << c.what;
  }
  EXPECT_TRUE(logged("单条测速: 子进程没给出「" + tag(1) + "」的结果 dial failed"));
  // The core wrote no error output in this case, so the line ends with the space that would
  // precede it.
  EXPECT_TRUE(logged("单条测速: 子进程没给出「" + tag(1) + "」的结果(50 秒没收工,已掐掉) "));

  // The core cannot be found or started.
  core_->exists = false;
  make();
  EXPECT_EQ(run(retest_->retestOne(1)),
            "vpnSpeedTestFailedWhy(vpnKernelFileMissing(/fake/bin/kavo-core))");
  // The core must be found again, or the start error set next would not be reached.
  core_->exists = true;
  core_->startError = QStringLiteral("permission denied");
  make();
  EXPECT_EQ(run(retest_->retestOne(1)), "retestNoResult");
  EXPECT_TRUE(logged("单条测速: 起内核失败 permission denied"));
  EXPECT_FALSE(QFile::exists(core_->starts.back().configPath));
}

// Server 0 is being measured and server 1 waits; the cancel has to end both, and the log counts 2.
TEST_F(RetestOneTest, ACancelEndsEveryWaitingCallerAndKillsTheCoreAtOnce) {
  RetestOne& retest = make();
  const auto a = tap(0);
  const auto b = tap(1);
  retest.cancelRetests(QStringLiteral("切线路"));
  // The clock has not moved since the cancel, so cancelled callers do not wait out the minimum
  // spin.
  ASSERT_TRUE(a->finished && b->finished);
  EXPECT_EQ(*a->value, std::nullopt);
  EXPECT_EQ(*b->value, std::nullopt);
  EXPECT_GE(*core_->starts[0].kills, 1);
  EXPECT_FALSE(retest.isRetesting(0) || retest.isRetesting(1));
  EXPECT_TRUE(logged("单条测速: 作废 2 条 —— 切线路"));
  // One second is longer than both the minimum spin and the check interval, so a start left in the
  // queue would show by now.
  clock_.advance(1s);
  EXPECT_EQ(core_->starts.size(), 1u) << "nothing queued runs after the cancel";
  EXPECT_FALSE(*core_->starts[0].alive) << "the killed run is dropped";
  EXPECT_TRUE(latency_->delays().isEmpty());
  EXPECT_FALSE(QFile::exists(core_->starts[0].configPath));
}

TEST_F(RetestOneTest, AChangeDuringTheMeasurementVoidsItWithin200ms) {
  RetestOne& retest = make();
  const auto record = tap(1);
  // Nobody calls cancelRetests() here; the running measurement has to notice the new selection by
  // itself.
  ctl_->setSelected(2);
  // One kCheckEvery step. It is shorter than the 500 ms spin, so a voided retest does not wait
  // that out either.
  clock_.advance(200ms);
  ASSERT_TRUE(record->finished);
  EXPECT_EQ(*record->value, std::nullopt);
  EXPECT_GE(*core_->starts.back().kills, 1);
  EXPECT_TRUE(logged("单条测速: 作废 1 条 —— 测的过程中线路 / 连接状态变了"));
  EXPECT_FALSE(retest.isRetesting(1));
  EXPECT_TRUE(latency_->delays().isEmpty());
}

TEST_F(RetestOneTest, BlockedRetestsAnswerAtOnceOrCancelTheQueueWhenTheirTurnComes) {
  RetestOne& retest = make();
  EXPECT_EQ(retest.retestBlockedReason(3), "vpnSpeedTestNoNodesHint");
  EXPECT_EQ(retest.retestBlockedReason(-1), "vpnSpeedTestNoNodesHint");
  EXPECT_EQ(retest.retestBlockedReason(0), std::nullopt);

  // A subscription update starts while A is measured: B's turn finds it blocked.
  const auto a = tap(0);
  const auto b = tap(1);
  // Holds the subscription fetch open until release completes, which keeps the update in flight
  // for the checks below.
  Completion<> release = source_->holdNext();
  auto update = std::make_shared<tarnwick::testing::TaskRecord<void>>();
  tarnwick::testing::TaskRecord<void>::start(
      nodes_->updateSubscription(QStringLiteral("https://sub.example/x")), update);
  EXPECT_EQ(retest.retestBlockedReason(2), "retestBusySub");
  EXPECT_EQ(run(retest.retestOne(2)), std::nullopt) << "refused at the tap";
  // A was started before the update and its result still counts, while B is checked again when its
  // turn comes and is dropped.
  answer(0, R"(,"delay":50)");
  clock_.advance(500ms);
  ASSERT_TRUE(a->finished && b->finished);
  EXPECT_EQ(latency_->delays(), (Delays{{tag(0), 50}}));
  EXPECT_EQ(*b->value, std::nullopt);
  EXPECT_TRUE(
      logged("单条测速: 作废 1 条 —— 排队的「" + tag(1) + "」轮到时已经不能测(retestBusySub)"));
  EXPECT_EQ(core_->starts.size(), 1u);
  // Lets the held fetch go on so that the update finishes inside the test.
  release.complete();
  clock_.settle();
  EXPECT_TRUE(update->finished);
}

TEST_F(RetestOneTest, InTheTunWayAServerTheRunningConfigurationLacksWaitsForTheNextConnection) {
  // The way is stored before the controller is built and started.
  run(WinPrefs::setConnectWay("tun"));
  RetestOne& retest = make();
  ctl_->start();
  clock_.settle();
  runner_.script("status", ScriptedAnswer::value("connected"));
  run(ctl_->connect());
  clock_.advance(2s);
  ASSERT_EQ(ctl_->status(), "connected");

  // Only C gets a new address. The running configuration was built from the old list, so it still
  // knows A and B but not this C.
  ctl_->setNodes({kTrio[0], kTrio[1], node("C", "c2.example")}, 0);
  EXPECT_EQ(retest.retestBlockedReason(2), "retestNextConn");
  EXPECT_EQ(retest.retestBlockedReason(1), std::nullopt);
  EXPECT_EQ(run(retest.retestOne(2)), std::nullopt);
  // The refused retest never reached the core.
  EXPECT_TRUE(core_->starts.empty());
}

// The builder is static and needs no fixture: an index outside the list gives nothing, a valid one
// gives a configuration with a single outbound.
TEST(BuildUrlTestOneConfig, KeepsOnlyTheOneServer) {
  EXPECT_EQ(RetestOne::buildUrlTestOneConfig(kTrio, 3, 0, {}), std::nullopt);
  EXPECT_EQ(RetestOne::buildUrlTestOneConfig(kTrio, -1, 0, {}), std::nullopt);
  const auto text = RetestOne::buildUrlTestOneConfig(kTrio, 2, -3000, {});
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->contains('\n')) << "compact";
  const Json config = Json::parse(text->toStdString());
  // The tag is worked out over the whole list, so the server keeps the name it has there when it
  // is tested alone.
  const QString tag = KernelConfig::tagsFor(kTrio)[2];
  ASSERT_EQ(config["outbounds"].size(), 1u);
  EXPECT_EQ(config["outbounds"][0]["name"], tag.toStdString());
  // The clock offset is passed on unchanged, sign included.
  EXPECT_EQ(config["clock_offset_ms"], -3000);
  // A list with a server the builder cannot read gives nothing.
  EXPECT_EQ(RetestOne::buildUrlTestOneConfig({kTrio[0], ProxyNode{"X", "bogus://x"}}, 0, 0, {}),
            std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app
