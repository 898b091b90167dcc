// The latency round against a scripted core on virtual time.

#include "app/connection/latency_round.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "app/base/win_prefs.h"
#include "app/net/clock_skew.h"
#include "app/nodes/kernel_config.h"
#include "app/testing/connection_fixture.h"
#include "app/testing/fake_core_runner.h"
#include "app/testing/test_printers.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::TaskRecord;

// Drives speedTest through a fake core whose lines, errors and closing are played by hand, while
// the tests move the clock themselves. make() comes first, start() runs the round up to its wait
// for the core, core() then reaches the run last started, and end() closes its output without a
// done line. The tests compare the published delays, the pending flags, the number of change
// signals and the log lines. The last one needs no round and checks the choice of skipped servers
// alone.
QList<ProxyNode> servers(int n) {
  QList<ProxyNode> out;
  for (int i = 1; i <= n; ++i) {
    out.append(node(QStringLiteral("S%1").arg(i), QStringLiteral("s%1.example").arg(i)));
  }
  return out;
}

QString result(const QString& tag, int delay) {
  return QStringLiteral(R"({"node":"%1","delay":%2})").arg(tag).arg(delay);
}

class LatencyRoundTest : public ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    resetClockSkewForTesting();
  }
  void TearDown() override {
    // The round goes before the base class tears down the fixture it works with.
    round_.reset();
    ConnectionFixture::TearDown();
  }

  // May be called repeatedly: the old controller is disposed first, while core_ and the log carry
  // on, so log counts made over several cases add up unless the log is reset. changes_ is zeroed
  // late, so setting the nodes does not count.
  LatencyRound& make(const QList<ProxyNode>& nodes) {
    if (ctl_) ctl_->dispose();
    makeController();
    ctl_->setNodes(nodes, 0);
    round_ = LatencyRound::create(
        ctl_, LatencyRoundDeps{clock_, core_, brand(), nullptr,
                               [this](const QString& why) { cancels_.append(why); }});
    changes_ = 0;
    QObject::connect(ctl_.get(), &VpnController::changed, [this] { ++changes_; });
    return *round_;
  }

  std::shared_ptr<TaskRecord<void>> start() {
    auto record = std::make_shared<TaskRecord<void>>();
    TaskRecord<void>::start(round_->speedTest(), record);
    clock_.settle();
    return record;
  }

  FakeCoreRun& core() { return core_->last(); }
  void end() {
    core().close();
    clock_.settle();
  }
  int logged(const QString& line) const { return static_cast<int>(loggedLines().count(line)); }
  bool loggedStarting(const QString& start) const {
    const QStringList lines = loggedLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& l) { return l.startsWith(start); });
  }
  QList<bool> pending() const {
    QList<bool> out;
    for (int i = 0; i < ctl_->nodes().size(); ++i) out.append(round_->isLatencyPending(i));
    return out;
  }

  std::shared_ptr<FakeCoreRunner> core_ = std::make_shared<FakeCoreRunner>();
  std::shared_ptr<LatencyRound> round_;
  QStringList cancels_;
  int changes_ = 0;
};

// On the round's time line the first results come at 100 and 300 ms, are applied at 500 and
// announced at 580; S3 comes at 600 and 640 and is announced once, at 680.
TEST_F(LatencyRoundTest, ResultsOfTheFirst500msComeTogetherThenEachAtOnceOnAn80msBeat) {
  make(servers(3));
  const auto round = start();
  EXPECT_EQ(cancels_, QStringList{"整体测速开始"});
  EXPECT_TRUE(round_->roundRunning());
  EXPECT_EQ(pending(), (QList<bool>{true, true, true}));
  EXPECT_EQ(changes_, 1) << "the round's start is shown";

  clock_.advance(100ms);
  core().out(result("S1", 120));
  clock_.advance(200ms);
  core().out(R"({"node":"S2","delay":null,"reason":"DIAL_TIMEOUT"})");
  clock_.advance(199ms);
  EXPECT_TRUE(round_->delays().isEmpty()) << "nothing before 500 ms";
  clock_.advance(1ms);
  EXPECT_EQ(round_->delays(), (Delays{{"S1", 120}, {"S2", -1}}));
  EXPECT_EQ(round_->roundAt(), clock_.wallMs());
  EXPECT_EQ(pending(), (QList<bool>{false, false, true}));
  EXPECT_EQ(changes_, 1);
  clock_.advance(80ms);
  EXPECT_EQ(changes_, 2) << "one notification for both";

  // After the window every result applies at once; notifications keep the beat.
  clock_.advance(20ms);
  core().out(result("S3", 90));
  EXPECT_EQ(round_->delays().value("S3"), 90);
  clock_.advance(40ms);
  core().out(result("S3", 95));
  clock_.advance(39ms);
  // At 679 ms: the second S3 line joined the beat begun at 600 and did not restart it.
  EXPECT_EQ(changes_, 2);
  clock_.advance(1ms);
  EXPECT_EQ(changes_, 3);

  core().out(R"({"done":true})");
  clock_.settle();
  EXPECT_TRUE(round->finished);
  EXPECT_FALSE(round_->roundRunning());
  EXPECT_FALSE(round_->roundInFlight());
  EXPECT_EQ(pending(), (QList<bool>{false, false, false}));
  EXPECT_EQ(*core_->starts[0].kills, 1) << "killed after a normal end too";
  // Four result lines for three servers, since S3 came twice; the bare done line makes the total
  // equal the count, and 680 ms prints as 0.7.
  EXPECT_EQ(logged("测速(连接前): 拿到 4 个/共 4,耗时 0.7s"), 1);
  EXPECT_EQ(logged("测速小结: 共 3 个,测出延迟 2 个,没结果 1 个,耗时 0.7s"), 1);
}

// The output ends at 100 ms, yet the round stays open until 500, and both callers finish together.
TEST_F(LatencyRoundTest, ARoundNeverEndsBefore500msAndASecondCallJoinsIt) {
  make(servers(1));
  const auto first = start();
  const auto second = start();
  EXPECT_EQ(logged("测速: 已有一轮在跑,直接等它(不重开,免得把已测出的清空重来)"), 1);
  ASSERT_EQ(core_->starts.size(), 1u);

  clock_.advance(100ms);
  core().out(result("S1", 50));
  end();
  EXPECT_EQ(logged("测速小结: 共 1 个,测出延迟 1 个,没结果 0 个,耗时 0.1s"), 1)
      << "counts what is still buffered";
  clock_.advance(399ms);
  EXPECT_FALSE(first->finished);
  EXPECT_TRUE(round_->roundRunning());
  EXPECT_TRUE(round_->delays().isEmpty());
  clock_.advance(1ms);
  EXPECT_TRUE(first->finished);
  EXPECT_TRUE(second->finished);
  EXPECT_EQ(round_->delays(), (Delays{{"S1", 50}}));

  // The next round starts from nothing.
  const auto next = start();
  EXPECT_TRUE(round_->delays().isEmpty());
  EXPECT_EQ(core_->starts.size(), 2u);
  end();
  clock_.advance(500ms);
  EXPECT_TRUE(next->finished);
}

// The first seven lines carry no usable server name and are ignored. S1 without a delay and S2
// with null count as -1, 88.9 is cut to 88, and the two text delays are errors, which leaves three
// results.
TEST_F(LatencyRoundTest, LinesAreReadLeniently) {
  make(servers(3));
  const auto round = start();
  for (const char* line : {"", "   ", "not json", "[1,2]", R"({"node":""})", R"({"delay":5})",
                           R"({"node":null,"delay":5})", R"({"node":"S1"})",
                           R"({"node":"S2","delay":null,"reason":"DIAL_ERR|bad key"})",
                           R"({"node":"S3","delay":"fast"})", R"(  {"node":"S3","delay":88.9}  )",
                           R"({"node":"S2","delay":"slow"})"}) {
    core().out(QString::fromUtf8(line));
  }
  core().out(R"({"done":true,"total":5,"timeout":true})");
  clock_.settle();
  EXPECT_EQ(core_->starts.size(), 1u);
  clock_.advance(500ms);
  ASSERT_TRUE(round->finished);
  EXPECT_EQ(round_->delays(), (Delays{{"S1", -1}, {"S2", -1}, {"S3", 88}}));
  EXPECT_EQ(logged("测速(连接前): 处理结果时出错 「S3」的 delay 不是数字"), 1);
  EXPECT_FALSE(loggedStarting("测速(连接前): 处理结果时出错 「S2」")) << "only the first";
  // The given total of 5 is kept although only 3 results came; no time passed before the done
  // line, hence 0.0s.
  EXPECT_EQ(logged("测速(连接前): 拿到 3 个/共 5,耗时 0.0s(内核这轮是被自己的上限掐掉的,不是自然测完)"), 1);
  EXPECT_FALSE(round_->roundNoDelayReason());
  // Only S2 came with a reason, so S1's missing delay adds nothing here.
  EXPECT_EQ(logged("测速分布: 协议握手错×1"), 1);
}

// 4294967296 is 2^32, which would become 0 if cut to 32 bits, and -2147483649 is one below the
// smallest 32-bit int. Such delays read as -1 without being logged as errors, unlike a text delay.
TEST_F(LatencyRoundTest, NumbersOutOfRangeReadAsNotGiven) {
  make(servers(3));
  const auto round = start();
  for (const char* line : {R"({"node":"S1","delay":1e300})", R"({"node":"S2","delay":4294967296})",
                           R"({"node":"S3","delay":-2147483649})"}) {
    core().out(QString::fromUtf8(line));
  }
  core().out(R"({"done":true,"total":1e300})");
  clock_.settle();
  clock_.advance(500ms);
  ASSERT_TRUE(round->finished);
  EXPECT_EQ(round_->delays(), (Delays{{"S1", -1}, {"S2", -1}, {"S3", -1}}));
  EXPECT_FALSE(loggedStarting("测速(连接前): 处理结果时出错"));
  EXPECT_TRUE(loggedStarting("测速(连接前): 拿到 3 个/共 3,")) << "the total is the count";
}

// The cases follow the order in which the round looks for a reason: a line it could not process,
// then standard error, then the general text.
TEST_F(LatencyRoundTest, ARoundWithoutResultsSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(FakeCoreRun&)> play;
    QString reason;
  };
  QStringList err;
  for (int i = 1; i <= 14; ++i) err.append(QStringLiteral("core line %1").arg(i));
  const Case cases[] = {
      {"processing error", [](FakeCoreRun& c) { c.out(R"({"node":"S1","delay":[1]})"); },
       "vpnSpeedTestParseError(「S1」的 delay 不是数字)"},
      {"standard error only",
       [&err](FakeCoreRun& c) {
         for (const QString& line : err) {
           c.err(line);
           c.err(QStringLiteral("  "));
         }
       },
       "vpnSpeedTestKernelSaid(" + err.mid(2).join(" ┃ ") + ")"},
      {"silence", [](FakeCoreRun&) {}, "vpnSpeedTestZeroNoReason"},
  };
  for (const Case& c : cases) {
    make(servers(2));
    const auto round = start();
    c.play(core());
    end();
    clock_.advance(500ms);
    ASSERT_TRUE(round->finished) << c.name;
    EXPECT_EQ(round_->roundNoDelayReason().value_or(""), c.reason) << c.name;
    EXPECT_EQ(logged("测速(连接前): 一个结果都没有 ── " + c.reason), 1) << c.name;
    EXPECT_NE(ctl_->message(), c.reason) << "the message line stays: " << c.name;
  }
}

TEST_F(LatencyRoundTest, AMissingOrUnstartableCoreEndsTheRoundEmpty) {
  make(servers(2));
  core_->exists = false;
  auto round = start();
  clock_.advance(500ms);
  ASSERT_TRUE(round->finished);
  EXPECT_TRUE(core_->starts.empty());
  EXPECT_EQ(round_->roundNoDelayReason().value_or(""), "vpnKernelFileMissing(/fake/bin/kavo-core)");
  EXPECT_EQ(ctl_->message(), "vpnSpeedTestFailedWhy(vpnKernelFileMissing(/fake/bin/kavo-core))");
  EXPECT_EQ(logged("测速: 找不到内核 /fake/bin/kavo-core"), 1);
  EXPECT_FALSE(round_->roundRunning());

  core_->exists = true;
  core_->startError = QStringLiteral("permission denied");
  round = start();
  clock_.advance(500ms);
  ASSERT_TRUE(round->finished);
  EXPECT_EQ(round_->roundNoDelayReason().value_or(""), "vpnKernelStartFailed(permission denied)");
  EXPECT_EQ(ctl_->message(), "vpnSpeedTestFailedWhy(vpnKernelStartFailed(permission denied))");
  EXPECT_EQ(logged("测速(连接前): 起内核失败 permission denied"), 1);
  ASSERT_EQ(core_->starts.size(), 1u);
  EXPECT_FALSE(QFileInfo::exists(core_->starts[0].configPath)) << "removed on failure too";
}

TEST_F(LatencyRoundTest, TheConfigurationIsPrivateWhileTheCoreRunsAndGoneAfter) {
  make(servers(2));
  QFile::Permissions mode;
  // Read from inside the start, when the file must already be in place for the core.
  core_->onStart = [&](FakeCoreRun&) {
    mode = QFileInfo(core_->starts.back().configPath).permissions();
  };
  const auto round = start();
  const auto& started = core_->starts.at(0);
  EXPECT_EQ(started.args.mid(0, 2), (QStringList{"-urltest", "-c"}));
  EXPECT_EQ(QFileInfo(started.configPath).fileName(), "urltest.json");
  // Qt reports the owner's rights twice, as owner and as current user; together this is mode 0600.
  EXPECT_EQ(mode, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                    QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
  EXPECT_FALSE(QFileInfo(QFileInfo(started.configPath).path()).permissions() & others);
  // The correction is 0 because SetUp cleared the recorded clock skew.
  EXPECT_EQ(started.configText,
            KernelConfig::buildMulti(servers(2), 0, 0, QString()).toUtf8());
  end();
  clock_.advance(500ms);
  EXPECT_TRUE(round->finished);
  EXPECT_FALSE(QFileInfo::exists(started.configPath));
}

// With 1 and 100 servers the 360 s floor holds; with 101 the cap is already larger, at 368 s, and
// 1097 servers get an hour.
TEST_F(LatencyRoundTest, TheTimeLimitKillsTheCoreAndKeepsTheResults) {
  EXPECT_EQ(LatencyRound::roundCap(120), 420s);
  struct Case {
    int servers;
    std::chrono::seconds limit;
  };
  for (const Case c : {Case{1, 360s}, Case{100, 360s}, Case{101, 368s}, Case{1097, 3600s}}) {
    make(servers(c.servers));
    const auto round = start();
    clock_.advance(1s);
    core().out(result("S1", 300));
    // One second has passed already, so this stops 1 ms short of the limit.
    clock_.advance(c.limit - 1s - 1ms);
    EXPECT_EQ(*core_->starts.back().kills, 0) << c.servers;
    clock_.advance(1ms);
    // At least one, since the cleanup kills the core again after the limit has done so.
    EXPECT_GE(*core_->starts.back().kills, 1) << c.servers;
    clock_.settle();
    ASSERT_TRUE(round->finished) << c.servers;
    EXPECT_EQ(round_->delays(), (Delays{{"S1", 300}}));
    EXPECT_EQ(logged(QStringLiteral("测速(连接前): %1 分钟还没收工,已掐掉;拿到 1 个")
                         .arg(c.limit.count() / 60)),
              1)
        << c.servers;
    // Three of the cases log the same words, as 368 s also prints as 6 minutes; without the reset
    // the count would not stay at 1.
    DiagLog::resetForTest();
  }
}

// The moved version is noticed through the next line or, with a silent core, by the periodic
// check. Either way the round ends early, keeps what it already applied and writes no summary.
TEST_F(LatencyRoundTest, AMovedDelaysVersionVoidsTheRoundOnce) {
  struct Case {
    const char* name;
    bool byLine;  // else by the 300 ms check
  };
  for (const Case c : {Case{"line", true}, Case{"check", false}}) {
    make(servers(3));
    const auto round = start();
    // Past the 500 ms window, so S1 is applied at once and is there before the version moves.
    clock_.advance(600ms);
    core().out(result("S1", 100));
    // A server the round was not given changed machines: its tests are void.
    round_->dropDelaysOfReplacedMachines({{QStringLiteral("gone"), QStringLiteral("key")}});
    if (c.byLine) {
      core().out(result("S2", 100));
      clock_.settle();
    } else {
      // The check runs every 300 ms from the start, so after 600 its next turn is at 900.
      clock_.advance(300ms);
    }
    EXPECT_EQ(pending(), (QList<bool>{false, false, false})) << c.name;
    // Exactly one, from the cleanup: voiding only ends the wait and does not kill by itself.
    EXPECT_EQ(*core_->starts.back().kills, 1) << c.name;
    ASSERT_TRUE(round->finished) << c.name;
    EXPECT_EQ(round_->delays(), (Delays{{"S1", 100}})) << c.name;
    EXPECT_EQ(logged("测速: 这一轮结果作废 —— 期间线路换过了"), 1) << c.name;
    EXPECT_EQ(logged("测速(连接前): 这一轮作废(期间线路换过了),提前收工、掐掉子进程"), 1) << c.name;
    EXPECT_FALSE(loggedStarting("测速小结")) << c.name;
    DiagLog::resetForTest();
  }
}

// Nothing waits for 500 ms here: with no nodes the round returns before it begins, so start()
// alone finishes it.
TEST_F(LatencyRoundTest, AnEmptyNodeListStartsNoRound) {
  make({});
  EXPECT_EQ(round_->speedTestBlockedReason().value_or(""), "vpnSpeedTestNoNodesHint");
  const auto round = start();
  EXPECT_TRUE(round->finished);
  EXPECT_EQ(ctl_->message(), "vpnNoNodesYet");
  EXPECT_TRUE(core_->starts.empty());
  make(servers(1));
  EXPECT_FALSE(round_->speedTestBlockedReason());
}

// One server of an unsupported kind fails the whole configuration, so A is not measured either.
// The exception surfaces only after the round has been closed, which is why the clock must reach
// 500 ms first.
TEST_F(LatencyRoundTest, AConfigurationThatCannotBeBuiltEndsTheRoundAndReachesTheCaller) {
  make({node("A", "a.example"), ProxyNode{"B", "gopher://b.example:70#B"}});
  auto record = std::make_shared<TaskRecord<void>>();
  TaskRecord<void>::start(round_->speedTest(), record);
  clock_.advance(500ms);
  ASSERT_TRUE(record->finished);
  EXPECT_THROW(record->take(), KernelConfigError);
  EXPECT_TRUE(core_->starts.empty());
  EXPECT_FALSE(round_->roundRunning());
  EXPECT_FALSE(round_->roundInFlight());
  EXPECT_EQ(pending(), (QList<bool>{false, false}));
}

TEST_F(LatencyRoundTest, InTheTunWayServersOutsideTheRunningConfigurationAreMeasuredButNotShown) {
  run(WinPrefs::setConnectWay("tun"));
  make(servers(2));
  ctl_->start();
  clock_.settle();
  EXPECT_EQ(round_->linesNotInRunning(), 0) << "not connected";
  run(ctl_->connect());
  runner_.script("status", ScriptedAnswer::value("connected"));
  clock_.advance(5s);
  ASSERT_EQ(ctl_->status(), "connected");
  // The list grows while the tunnel runs with S1 and S2, so the three new servers are outside its
  // configuration.
  ctl_->setNodes(servers(5), 0);  // S3..S5 are new
  EXPECT_EQ(round_->linesNotInRunning(), 3);

  const auto round = start();
  EXPECT_EQ(logged("测速(连接前): 3 条线路不在当前连接里,结果不显示(要下次连接后再测)"), 1);
  EXPECT_EQ(pending(), (QList<bool>{true, true, false, false, false}));
  for (const QString& tag : ctl_->nodeTags()) core().out(result(tag, 70));
  core().out(R"({"done":true})");
  clock_.advance(500ms);
  ASSERT_TRUE(round->finished);
  EXPECT_EQ(round_->delays(), (Delays{{"S1", 70}, {"S2", 70}}));
  // All five lines count as results although only two are shown.
  EXPECT_EQ(logged("测速(连接前): 拿到 5 个/共 5,耗时 0.0s"), 1);
}

// Servers are matched by the value, not the tag: B's kb is found under "B old", so only C with its
// unknown kc is skipped. Each later call changes one argument and gets an empty set.
TEST(LatencySkipTags, OnlyTunConnectedWithARunningSnapshotSkips) {
  const QMap<QString, QString> current{{"A", "ka"}, {"B", "kb"}, {"C", "kc"}};
  // B kept its machine under another tag; C is new.
  const QMap<QString, QString> running{{"A", "ka"}, {"B old", "kb"}};
  EXPECT_EQ(LatencyRound::speedTestSkipTags(current, false, running, true, "connected"),
            QSet<QString>{"C"});
  EXPECT_TRUE(LatencyRound::speedTestSkipTags(current, true, running, true, "connected").isEmpty());
  EXPECT_TRUE(LatencyRound::speedTestSkipTags(current, false, running, false, "connected").isEmpty());
  EXPECT_TRUE(LatencyRound::speedTestSkipTags(current, false, running, true, "connecting").isEmpty());
}

}  // namespace
}  // namespace tarnwick::app
