// The connection controller end to end in the fast way: the runner's own
// "bridge/vpn" channel in-process, real fast mode, the stand-in core with its
// local controller, the system proxy in a temporary profile, and a page on a
// loopback web server fetched through the core's SOCKS5 port.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QHttpServer>
#include <QTimer>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/async/current_scheduler.h"
#include "app/base/diag_log.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/net/loopback_http_transport.h"
#include "app/nodes/kernel_config.h"
#include "app/testing/key_echo_catalogue.h"
#include "bridge/engine.h"
#include "runner/fastmode/fast_mode_controller.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "testing/free_ports.h"
#include "testing/loopback_net.h"
#include "testing/own_fast_mode.h"
#include "testing/run_task.h"
#include "testing/sysproxy_test_fixture.h"

namespace tarnwick::app {
namespace {

using tarnwick::testing::runTask;
using Json = nlohmann::json;

using tarnwick::testing::NoHelper;
using tarnwick::testing::OwnFastMode;

// Runs the event loop until `done` holds or 10 s have passed.
bool waitFor(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(20);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  if (!done()) loop.exec();
  return done();
}

class VpnControllerRunnerTest : public runner::testing::SysProxyTest {
 protected:
  VpnControllerRunnerTest() {
    home_.setEnv(runner::kCoreDirEnv, TARNWICK_TEST_CORE_DIR);
    home_.setEnv("TWCORE_LAUNCH_LOG", launchLog());
    for (const char* knob : {"TWCORE_FAULT", "TWCORE_CTL_FAULT", "TWCORE_CTL_CONFIGS_STATUS",
                             "TWCORE_CTL_TRAFFIC_STATUS", "TWCORE_DELAY_MS"}) {
      home_.setEnv(knob, std::nullopt);
    }
    setUserProxy(1, "10.9.8.7:3128", "intranet");
    userProxy_ = snapshot();
    userProxy_.connFlags.reset();

    runner::FastModeOptions options;
    options.hintPorts = tarnwick::testing::FreePorts(4);
    options.stopEventBrand = "Tarnwick-conn-test-" + std::to_string(::getpid());
    fastMode_ = std::make_shared<OwnFastMode>(options);
    runner::VpnServicePorts ports;
    ports.fastMode = fastMode_;
    EXPECT_TRUE(host_.registerChannels(&engine_.hostMessenger(), &helper_, ports));
  }

  ~VpnControllerRunnerTest() override {
    if (controller_) controller_->dispose();
    fastMode_->controller().stop(false);
  }

  std::string launchLog() const { return home_.root() + "/core.jsonl"; }
  void expectModeAppliedByRestart(bool refused, int status);

  std::vector<Json> records(const std::string& event) const {
    std::vector<Json> out;
    std::ifstream in(launchLog());
    for (std::string line; std::getline(in, line);) {
      const Json entry = Json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("event", "") == event) out.push_back(entry);
    }
    return out;
  }

  // The selector's server in the configuration the last launched core read.
  std::string runningServerTag() const {
    const std::vector<Json> launches = records("launch");
    if (launches.empty()) return {};
    const auto argv = launches.back()["argv"].get<std::vector<std::string>>();
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] != "-c") continue;
      std::ifstream file(argv[i + 1]);
      const Json config = Json::parse(file, nullptr, false);
      if (!config.is_object()) return {};
      for (const Json& group : config.value("groups", Json::array())) {
        if (group.value("name", "") == "proxy") return group.value("default", "");
      }
    }
    return {};
  }

  VpnController& makeController(
      QList<ProxyNode> nodes = {ProxyNode{"Tokyo", "trojan://pw@tokyo.example:443#Tokyo"}}) {
    controller_ = VpnController::create({scheduler(), vpn_, http_, BrandConfig::fallback()});
    controller_->setNodes(std::move(nodes), 0);
    controller_->start();
    EXPECT_TRUE(waitFor([this] { return controller_->way() == "fast"; }));
    return *controller_;
  }

  KeyEchoCatalogue echo_{KeyEchoCatalogue::en};
  runner::ProxySnapshot userProxy_;
  std::shared_ptr<OwnFastMode> fastMode_;
  NoHelper helper_;
  bridge::Engine engine_;
  runner::BridgeChannelHost host_;
  VpnBridge vpn_{engine_.appMessenger()};
  LoopbackHttpTransport http_;
  std::shared_ptr<VpnController> controller_;
};

TEST_F(VpnControllerRunnerTest, ConnectsThroughTheCoreSwitchesModeLiveAndGivesTheProxyBack) {
  QHttpServer web;
  web.route("/page", [] { return QString("hello from loopback"); });
  const quint16 webPort = web.listen(QHostAddress::LocalHost, 0);
  ASSERT_NE(webPort, 0);

  VpnController& ctl = makeController();
  ASSERT_EQ(runTask(ctl.connect()), ConnectResult(ConnectStarted{})) << ctl.message().toStdString();
  EXPECT_EQ(ctl.status(), "connected");
  const int port = ctl.fastPort();
  ASSERT_GT(port, 0);

  // The system proxy points at the core.
  const runner::ProxySnapshot applied = snapshot();
  EXPECT_EQ(applied.enable, 1u);
  EXPECT_EQ(applied.server, "127.0.0.1:" + std::to_string(port));

  // A page is fetched through the SOCKS5 port, and the core's controller
  // counts it.
  // Each reading is a rate over its own span: a slow run can read the
  // request's span apart from the answer's, so each way counts once seen.
  // The controller's own 1-second tick reads the totals too, and the span it
  // takes is gone from the next reading here, so what its ticks tell counts
  // as well.
  bool down = false;
  bool up = false;
  const auto seeRates = [&] {
    down = down || ctl.downRate() > 0;
    up = up || ctl.upRate() > 0;
  };
  const QMetaObject::Connection watch = QObject::connect(&ctl, &VpnController::changed, seeRates);
  EXPECT_TRUE(runTask(ctl.fetchStatsFromCtl()));
  EXPECT_EQ(tarnwick::testing::FetchThroughSocks(port, webPort), "hello from loopback");
  seeRates();
  for (int i = 0; i < 100 && !(down && up); ++i) {
    runTask(scheduler().sleep(std::chrono::milliseconds(20)));
    runTask(ctl.fetchStatsFromCtl());
    seeRates();
  }
  QObject::disconnect(watch);
  EXPECT_TRUE(down);
  EXPECT_TRUE(up);

  // The core's controller answers only with the connection's secret.
  HttpRequest unauthorised;
  unauthorised.url = QString("http://127.0.0.1:%1/traffic").arg(ctl.ctlPort());
  const HttpExchange refused = runTask(http_.send(unauthorised));
  ASSERT_TRUE(refused.response.has_value()) << refused.error.toStdString();
  EXPECT_EQ(refused.response->status, 401);

  // The mode reaches the running core without a restart.
  runTask(ctl.setMode("Global"));
  EXPECT_EQ(ctl.coreMode(), "Global");
  EXPECT_EQ(ctl.message(), "vpnSwitchedToMode(homeModeGlobal)");
  EXPECT_EQ(records("launch").size(), 1u);
  bool patched = false;
  for (const Json& request : records("ctl_request")) {
    if (request["method"] == "PATCH") {
      EXPECT_TRUE(request["authorized"].get<bool>());
      patched = true;
      EXPECT_EQ(request["body"], R"({"mode":"global"})");
      EXPECT_EQ(request["status"], 204);
    }
  }
  EXPECT_TRUE(patched);

  // Disconnect gives the user's own proxy back.
  runTask(ctl.disconnect());
  EXPECT_EQ(ctl.status(), "disconnected");
  runner::ProxySnapshot restored = snapshot();
  restored.connFlags.reset();
  EXPECT_EQ(restored, userProxy_);
}

// A mode change the core's controller does not take (refused with `status`,
// or no answer at all) is applied by restarting the core once.
void VpnControllerRunnerTest::expectModeAppliedByRestart(bool refused, int status) {
  VpnController& ctl = makeController();
  ASSERT_EQ(runTask(ctl.connect()), ConnectResult(ConnectStarted{})) << ctl.message().toStdString();

  runTask(ctl.setMode("Global"));
  EXPECT_EQ(ctl.ctlRefused(), refused);
  EXPECT_EQ(ctl.status(), "connected");
  EXPECT_EQ(ctl.coreMode(), "Global");
  EXPECT_EQ(ctl.message(), "vpnSwitchedToMode(homeModeGlobal)");
  EXPECT_EQ(records("launch").size(), 2u) << "one restart";
  std::vector<Json> patches;
  for (const Json& request : records("ctl_request")) {
    if (request["method"] == "PATCH") patches.push_back(request);
  }
  // One live try; the network stack may resend it on a closed connection.
  ASSERT_FALSE(patches.empty());
  for (const Json& patch : patches) {
    EXPECT_EQ(patch["status"], status);
    EXPECT_TRUE(patch["authorized"].get<bool>());
  }
}

TEST_F(VpnControllerRunnerTest, AModeTheCoresControllerRefusesIsAppliedByARestart) {
  home_.setEnv("TWCORE_CTL_CONFIGS_STATUS", "403");
  expectModeAppliedByRestart(true, 403);
}

TEST_F(VpnControllerRunnerTest, AModeTheCoresControllerDoesNotAnswerIsAppliedByARestart) {
  home_.setEnv("TWCORE_CTL_FAULT", "close");
  expectModeAppliedByRestart(false, 0);
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

TEST_F(VpnControllerRunnerTest, ASwitchOfServerWhileConnectedRestartsTheCoreOnTheNewServer) {
  const QList<ProxyNode> nodes = {ProxyNode{"Tokyo", "trojan://pw@tokyo.example:443#Tokyo"},
                                  ProxyNode{"Osaka", "trojan://pw@osaka.example:443#Osaka"}};
  const QStringList tags = KernelConfig::tagsFor(nodes);
  VpnController& ctl = makeController(nodes);
  ASSERT_EQ(runTask(ctl.connect()), ConnectResult(ConnectStarted{})) << ctl.message().toStdString();
  ASSERT_EQ(ctl.status(), "connected");
  EXPECT_EQ(runningServerTag(), tags[0].toStdString());

  runTask(ctl.select(1));
  EXPECT_EQ(ctl.status(), "connected") << ctl.message().toStdString();
  EXPECT_EQ(ctl.message(), "vpnSwitchedToNode(Osaka)");
  EXPECT_EQ(records("launch").size(), 2u) << "one restart";
  EXPECT_EQ(runningServerTag(), tags[1].toStdString());
  EXPECT_EQ(ctl.runningSnapshot().selName.value_or(""), "Osaka");
  EXPECT_FALSE(ctl.runningNodeIfStale().has_value());
}

}  // namespace
}  // namespace tarnwick::app
