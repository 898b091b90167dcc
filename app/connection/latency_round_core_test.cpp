// The latency round against the stand-in core executable: what the core is
// given, how its output and failures are read, and the time limit.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <nlohmann/json.hpp>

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
        ctl_, LatencyRoundDeps{clock_,
                               makeProcessCoreRunner(QStringLiteral(TARNWICK_TEST_CORE_DIR) +
                                                     QStringLiteral("/kavo-core")),
                               std::move(b), nullptr});
  }

  std::shared_ptr<TaskRecord<void>> start() {
    auto record = std::make_shared<TaskRecord<void>>();
    TaskRecord<void>::start(round_->speedTest(), record);
    return record;
  }

  // Real events for the core's output, virtual time for the round's timers.
  static bool spinUntil(const std::function<bool()>& done, VirtualScheduler& clock) {
    QDeadlineTimer guard(20000);
    while (!done()) {
      if (guard.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      clock.advance(20ms);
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
  ASSERT_TRUE(spinUntil([&] { return round->finished; }, clock_));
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
  ASSERT_TRUE(spinUntil([&] { return round->finished; }, clock_));
  EXPECT_EQ(round_->delays(), (Delays{{"A", 42}, {"B", -1}}));
  EXPECT_FALSE(round_->roundNoDelayReason());
  const QStringList lines = loggedLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
    return l.startsWith("测速(连接前): 拿到 2 个,耗时 ");
  })) << lines.join('\n').toStdString();
}

TEST_F(LatencyRoundCoreTest, ACoreThatOnlyComplainsGivesItsWordsAsTheReason) {
  script({{{"stderr", "FATAL: outbound B: unknown cipher"}}, {{"stderr", "   "}}, {{"exitCode", 1}}});
  make({node("A", "a.example"), node("B", "b.example")});
  const auto round = start();
  ASSERT_TRUE(spinUntil([&] { return round->finished; }, clock_));
  EXPECT_TRUE(round_->delays().isEmpty());
  EXPECT_EQ(round_->roundNoDelayReason().value_or(""),
            "vpnSpeedTestKernelSaid(FATAL: outbound B: unknown cipher)");
}

TEST_F(LatencyRoundCoreTest, AHangingCoreIsKilledAtTheLimit) {
  script({{{"node", "A"}, {"delay", 30}}, {{"hang", true}}});
  make({node("A", "a.example")});
  const auto round = start();
  ASSERT_TRUE(spinUntil([&] { return round_->delays().contains("A"); }, clock_));
  EXPECT_FALSE(round->finished);
  const auto launched = launches();
  ASSERT_EQ(launched.size(), 1u);
  const int pid = launched[0]["pid"].get<int>();
  EXPECT_EQ(::kill(pid, 0), 0) << "still running";

  clock_.advance(360s);
  ASSERT_TRUE(spinUntil([&] { return round->finished; }, clock_));
  EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped";
  const std::string configPath = launched[0]["argv"].at(3).get<std::string>();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(configPath))) << "removed at the limit too";
  EXPECT_EQ(round_->delays(), (Delays{{"A", 30}}));
  EXPECT_TRUE(loggedLines().contains("测速(连接前): 6 分钟还没收工,已掐掉;拿到 1 个"));
}

}  // namespace
}  // namespace tarnwick::app
