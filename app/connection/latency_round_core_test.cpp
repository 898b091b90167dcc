// The latency round against the stand-in core executable: what the core is
// given, how its output and failures are read, and the time limit.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/connection/core_runner.h"
#include "app/connection/latency_round.h"
#include "app/net/clock_skew.h"
#include "app/nodes/kernel_config.h"
#include "app/testing/connection_fixture.h"
#include "peers/core/urltest_core.h"
#include "testing/free_ports.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using OrderedJson = nlohmann::ordered_json;
using tarnwick::testing::TaskRecord;

// The cores a round started: whether one is still held, and the lines they
// wrote. A pointer that clears itself, since the round disconnects every
// signal of a run before it drops it.
struct CoreWatch {
  std::vector<QPointer<CoreRun>> runs;
  int outLines = 0;
  bool running() const {
    return std::any_of(runs.begin(), runs.end(), [](const QPointer<CoreRun>& r) { return !r.isNull(); });
  }
};

// The real runner, watched.
class WatchedRunner : public CoreRunner {
 public:
  WatchedRunner(const QString& corePath, std::shared_ptr<CoreWatch> watch)
      : inner_(makeProcessCoreRunner(corePath)), watch_(std::move(watch)) {}
  QString corePath() const override { return inner_->corePath(); }
  bool coreExists() const override { return inner_->coreExists(); }
  std::unique_ptr<CoreRun> start(const QStringList& args, QString* error) override {
    auto run = inner_->start(args, error);
    if (!run) return run;
    watch_->runs.emplace_back(run.get());
    QObject::connect(run.get(), &CoreRun::outLine, [watch = watch_] { ++watch->outLines; });
    return run;
  }

 private:
  std::unique_ptr<CoreRunner> inner_;
  std::shared_ptr<CoreWatch> watch_;
};

class LatencyRoundCoreTest : public ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    resetClockSkewForTesting();
    tempHome_.setEnv("TWCORE_LAUNCH_LOG", path("launches.jsonl"));
    tempHome_.setEnv("TWCORE_URLTEST_COPY", path("copy.json"));
    tempHome_.setEnv("TWCORE_URLTEST_SCRIPT", std::nullopt);
  }
  void TearDown() override {
    round_.reset();
    ConnectionFixture::TearDown();
    resetClockSkewForTesting();
  }

  std::string path(const char* name) const { return tempHome_.root() + "/" + name; }

  void script(const std::vector<OrderedJson>& steps) {
    QFile file(QString::fromStdString(path("script.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const OrderedJson& step : steps) file.write(QByteArray::fromStdString(step.dump() + "\n"));
    file.close();
    tempHome_.setEnv("TWCORE_URLTEST_SCRIPT", path("script.jsonl"));
  }

  void make(const QList<ProxyNode>& nodes, BrandConfig b = brand()) {
    makeController();
    ctl_->setNodes(nodes, 0);
    round_ = LatencyRound::create(
        ctl_, LatencyRoundDeps{clock_, std::make_unique<WatchedRunner>(corePath_, watch_),
                               std::move(b), nullptr});
  }

  // Puts the stand-in core behind a script that waits `seconds` of real
  // time before starting it, as a core on a loaded machine starts late.
  void startCoreLate(const char* seconds) {
    const std::string wrapper = path("late-core");
    std::ofstream out(wrapper);
    out << "#!/bin/sh\nsleep " << seconds << "\nexec '" << corePath_.toStdString() << "' \"$@\"\n";
    out.close();
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    corePath_ = QString::fromStdString(wrapper);
  }

  std::shared_ptr<TaskRecord<void>> start() {
    auto record = std::make_shared<TaskRecord<void>>();
    TaskRecord<void>::start(round_->speedTest(), record);
    return record;
  }

  // Real events for the core's output, virtual time for the round's timers.
  // The virtual clock moves only while `quiet` holds (by default: the round
  // holds no core, which it drops once the core's output has ended or the
  // round has stopped it), never while a real process may still speak: the
  // round's time limit would otherwise come after a few hundred
  // milliseconds of real time, whatever the core was doing.
  bool spinUntil(const std::function<bool()>& done, const std::function<bool()>& quiet = {}) {
    QDeadlineTimer guard(20000);
    while (!done()) {
      if (guard.hasExpired()) return false;
      if (quiet ? quiet() : !watch_->running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        clock_.advance(20ms);
      } else {
        // Sleeps until the core says something (or a short real while).
        QTimer wake;
        wake.start(20);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      }
    }
    return true;
  }

  // The launches the core recorded.
  std::vector<OrderedJson> launches() const {
    std::vector<OrderedJson> out;
    QFile file(QString::fromStdString(path("launches.jsonl")));
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
      const OrderedJson entry = OrderedJson::parse(line.toStdString(), nullptr, false);
      if (entry.is_object() && entry.value("event", "") == "launch") out.push_back(entry);
    }
    return out;
  }

  QString corePath_ = QStringLiteral(TARNWICK_TEST_CORE_DIR "/kavo-core");
  std::shared_ptr<CoreWatch> watch_ = std::make_shared<CoreWatch>();
  std::shared_ptr<LatencyRound> round_;
};

TEST_F(LatencyRoundCoreTest, TheCoreGetsItsArgumentsAndTheFileAndMeasuresLoopbackServers) {
  QTcpServer listening;
  ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
  const int closed = tarnwick::testing::FreePorts(1).at(0);
  auto loopback = [](const QString& name, int port) {
    return ProxyNode{name, QStringLiteral("trojan://pw@127.0.0.1:%1#%2").arg(port).arg(name)};
  };
  const QList<ProxyNode> nodes = {loopback("Near", listening.serverPort()),
                                  loopback("Closed", closed), node("Far", "far.example")};
  BrandConfig b = brand();
  b.speedTestUrls = {QStringLiteral(" https://t.example/a "), QString(),
                     QStringLiteral("http://t.example/b")};
  b.speedTestMode = QStringLiteral(" tcp ");
  recordClockSkewFromCheck(3);
  make(nodes, b);

  const auto round = start();
  ASSERT_TRUE(spinUntil([&] { return round->finished; }));
  round->take();

  const auto launched = launches();
  ASSERT_EQ(launched.size(), 1u);
  const auto argv = launched[0]["argv"].get<std::vector<std::string>>();
  ASSERT_EQ(argv.size(), 10u);
  const std::string configPath = argv[3];
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"-urltest", "-c", configPath, "-urltest-targets",
                                      "https://t.example/a,http://t.example/b", "-urltest-mode",
                                      "tcp", "-clock-offset-ms", "-3000"}));
  QFile copy(QString::fromStdString(path("copy.json")));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << "the file was there for the core";
  EXPECT_EQ(copy.readAll(), KernelConfig::buildMulti(nodes, 0, -3000, QString()).toUtf8());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(configPath))) << "and is gone after";

  const QStringList tags = ctl_->nodeTags();
  EXPECT_GE(round_->delays().value(tags[0], -1), 0);
  EXPECT_EQ(round_->delays().value(tags[1]), -1);
  EXPECT_EQ(round_->delays().value(tags[2]), peers::NameDelayMs("Far"));
  const QStringList lines = loggedLines();
  EXPECT_TRUE(lines.contains("测速(连接前): 目标=https://t.example/a,http://t.example/b 方式=tcp "
                             "时钟偏差=3s 传给内核的校正=-3000ms"));
  EXPECT_TRUE(lines.contains(QStringLiteral("测速失败(连不上节点): Closed[trojan  127.0.0.1:%1] "
                                            "连不上:节点主动拒绝(端口没开/服务挂了)")
                                 .arg(closed)));
}

TEST_F(LatencyRoundCoreTest, OddLinesAreSkippedAndAMissingDoneLineEndsWithTheOutput) {
  script({{{"raw", ""}}, {{"raw", "starting up"}}, {{"rawHex", "ff fe 7b"}}, {{"raw", "[1,2]"}},
          {{"node", "A"}, {"delay", 42}},
          {{"node", "B"}, {"delay", nullptr}, {"reason", "DIAL_TIMEOUT|i/o timeout"}}});
  make({node("A", "a.example"), node("B", "b.example")});
  const auto round = start();
  ASSERT_TRUE(spinUntil([&] { return round->finished; }));
  EXPECT_EQ(round_->delays(), (Delays{{"A", 42}, {"B", -1}}));
  EXPECT_FALSE(round_->roundNoDelayReason());
  const QStringList lines = loggedLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
    return l.startsWith("测速(连接前): 拿到 2 个,耗时 ");
  })) << lines.join('\n').toStdString();
}

// The round's time limit is virtual here: it must not strike while a real
// core that starts late has not yet spoken.
TEST_F(LatencyRoundCoreTest, ACoreThatStartsLateIsReadToItsEnd) {
  script({{{"node", "A"}, {"delay", 42}}, {{"node", "B"}, {"delay", 7}}});
  startCoreLate("1");
  make({node("A", "a.example"), node("B", "b.example")});
  const auto round = start();
  ASSERT_TRUE(spinUntil([&] { return round->finished; }));
  EXPECT_EQ(round_->delays(), (Delays{{"A", 42}, {"B", 7}}));
  EXPECT_FALSE(loggedLines().join('\n').contains("还没收工")) << "the limit did not strike";
}

TEST_F(LatencyRoundCoreTest, ACoreThatOnlyComplainsGivesItsWordsAsTheReason) {
  script({{{"stderr", "FATAL: outbound B: unknown cipher"}}, {{"stderr", "   "}}, {{"exitCode", 1}}});
  make({node("A", "a.example"), node("B", "b.example")});
  const auto round = start();
  ASSERT_TRUE(spinUntil([&] { return round->finished; }));
  EXPECT_TRUE(round_->delays().isEmpty());
  EXPECT_EQ(round_->roundNoDelayReason().value_or(""),
            "vpnSpeedTestKernelSaid(FATAL: outbound B: unknown cipher)");
}

TEST_F(LatencyRoundCoreTest, AHangingCoreIsKilledAtTheLimit) {
  script({{{"node", "A"}, {"delay", 30}}, {{"hang", true}}});
  make({node("A", "a.example")});
  const auto round = start();
  // The core hangs after its one line: virtual time moves once that is in.
  ASSERT_TRUE(spinUntil([&] { return round_->delays().contains("A"); },
                        [&] { return watch_->outLines >= 1; }));
  EXPECT_FALSE(round->finished);
  const auto launched = launches();
  ASSERT_EQ(launched.size(), 1u);
  const int pid = launched[0]["pid"].get<int>();
  EXPECT_EQ(::kill(pid, 0), 0) << "still running";

  clock_.advance(360s);
  ASSERT_TRUE(spinUntil([&] { return round->finished; }));
  EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped";
  const std::string configPath = launched[0]["argv"].at(3).get<std::string>();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(configPath))) << "removed at the limit too";
  EXPECT_EQ(round_->delays(), (Delays{{"A", 30}}));
  EXPECT_TRUE(loggedLines().contains("测速(连接前): 6 分钟还没收工,已掐掉;拿到 1 个"));
}

}  // namespace
}  // namespace tarnwick::app
