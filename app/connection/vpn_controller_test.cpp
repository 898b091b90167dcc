/*
 * Drives VpnController from start to stop, mainly in the fast way, with a scripted runner, fake
 * HTTP and virtual time in place of a real core. A test scripts what the runner will answer,
 * begins a connect, stop or mode change as a coroutine, and can move the clock to put a second
 * event in the middle of the first. It then checks the controller's state, the recorded runner
 * calls, the store and the log. One-time answers are used up in order before the standing one
 * returns, so their order has to match the controller's queries.
 */
#include "app/connection/vpn_controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "app/async/spawn.h"
#include "app/base/win_prefs.h"
#include "app/connection/vpn_bridge.h"
#include "app/testing/fake_vpn_host.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/logged_lines.h"
#include "app/testing/store_test_fixture.h"
#include "bridge/engine.h"
#include "platform/atomic_file.h"
#include "testing/fake_http_transport.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using A = ScriptedAnswer;
using Json = nlohmann::ordered_json;

constexpr int kCtlPort = 9090;
const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef");
// The fake endpoint hands out kCtlPort while the HTTP replies are scripted under these URLs, so
// the port number has to be the same in both.
const QString kConfigsUrl = QStringLiteral("http://127.0.0.1:9090/configs");
const QString kTrafficUrl = QStringLiteral("http://127.0.0.1:9090/traffic");

const char* kRunning = R"({"running":true,"port":17890,"proxyIsOurs":true})";
const char* kStopped = R"({"running":false,"port":0,"proxyIsOurs":false})";

QList<ProxyNode> twoNodes() {
  return {ProxyNode{"Tokyo", "trojan://pw@tokyo.example:443#Tokyo"},
          ProxyNode{"Osaka", "trojan://pw@osaka.example:443#Osaka"}};
}

// The configuration text of the idx-th fastModeEnable call.
Json enabledConfig(const FakeVpnHost& runner, int index) {
  int seen = 0;
  for (const auto& call : runner.calls) {
    if (call.method != "fastModeEnable") continue;
    // The post-increment compares the call's old number, so index 0 is the first enable and index
    // 1 the one of a restart. Too few calls give a null Json.
    if (seen++ != index) continue;
    const auto* config = call.arguments.find("config");
    return Json::parse(config->asString());
  }
  return Json();
}

class VpnControllerTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The core accepts an enable but is reported as stopped until a test calls coreRuns(), so
    // start() finds nothing to take over.
    runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})"));
    // The runner reports the core running after an enable, stopped after a
    // disable, as real fast mode does.
    runner_.script("fastModeStatus", A::value(kStopped));
  }

  void TearDown() override {
    // Disposed of before the store fixture is torn down, so that no tick reaches a store that is
    // gone. Tests that made no controller here, or let go of it themselves, leave ctl_ null.
    if (ctl_) ctl_->dispose();
    ctl_.reset();
    StoreFixture::TearDown();
  }

  // A started controller in the fast way with two servers.
  VpnController& make(VpnControllerHooks hooks = {}) {
    VpnControllerDeps deps{clock_, vpn_, http_, BrandConfig::fallback()};
    // Replaces the search for a free port: a fixed endpoint, or an error text and nullopt once a
    // test clears endpointAvailable_. The count shows how often a core was given a new endpoint.
    deps.pickEndpoint = [this](QString* error) -> std::optional<CtlEndpoint> {
      ++endpointsPicked_;
      if (!endpointAvailable_) {
        *error = "no port";
        return std::nullopt;
      }
      return CtlEndpoint{kCtlPort, kSecret};
    };
    ctl_ = VpnController::create(deps, std::move(hooks));
    QObject::connect(ctl_.get(), &VpnController::changed, [this] { ++notified_; });
    ctl_->setNodes(twoNodes(), 0);
    ctl_->setRuleSetDir("/rules");
    ctl_->start();
    clock_.settle();
    return *ctl_;
  }

  // Fast mode answers "running" from the next status query on.
  void coreRuns(bool running = true) {
    runner_.script("fastModeStatus", A::value(running ? kRunning : kStopped));
  }

  // Connects and lets the runner report the core up.
  ConnectResult connectUp() {
    // Set before the connect, because the controller asks for the status after the enable and
    // reports a failure if the core is not running.
    coreRuns();
    return run(ctl_->connect());
  }

  KeyEchoCatalogue echo_{KeyEchoCatalogue::en};
  // Members are built in this order and destroyed in reverse: the engine has to exist before the
  // runner and the bridge that are built on it, and the controller is let go before the bridge and
  // the transport it was given.
  bridge::Engine engine_;
  FakeVpnHost runner_{engine_};
  VpnBridge vpn_{engine_.appMessenger()};
  FakeHttpTransport http_;
  std::shared_ptr<VpnController> ctl_;
  int notified_ = 0;
  int endpointsPicked_ = 0;
  bool endpointAvailable_ = true;
};

TEST_F(VpnControllerTest, StartLoadsTheStoredWayCorrectedByWhatRuns) {
  struct Case {
    const char* stored;
    const char* fastStatus;
    const char* tunnel;
    const char* way;
  };
  // What runs wins over what is stored: a running core with the tunnel down means the fast way,
  // and a tunnel up or coming up with the core stopped means TUN. With neither running the stored
  // way stays.
  const Case cases[] = {
      {"tun", kRunning, "disconnected", "fast"},   // fast mode still on
      {"fast", kStopped, "connecting", "tun"},     // a tunnel still up
      {"fast", kStopped, "disconnected", "fast"},  // nothing runs
      {"tun", kStopped, "connected", "tun"},       // as stored
  };
  for (const Case& c : cases) {
    run(WinPrefs::setConnectWay(c.stored));
    runner_.script("fastModeStatus", A::value(c.fastStatus));
    runner_.script("status", A::value(c.tunnel));
    make();
    EXPECT_EQ(ctl_->way(), c.way) << c.stored << " " << c.fastStatus << " " << c.tunnel;
    EXPECT_EQ(run(WinPrefs::getConnectWay()), c.way);
    EXPECT_EQ(ctl_->status(), "disconnected") << "the tick adopts the running connection";
    ctl_->dispose();
  }
}

TEST_F(VpnControllerTest, StartAdoptsTheStoredMode) {
  run(Store::saveMode("Global"));
  VpnControllerDeps deps{clock_, vpn_, http_, BrandConfig::fallback()};
  auto loaded = VpnController::create(deps);
  loaded->start();
  clock_.settle();
  EXPECT_EQ(loaded->mode(), "Global");
  loaded->dispose();
}

TEST_F(VpnControllerTest, FastConnectStartsTheCoreWithAFreshControllerEndpoint) {
  make();
  const ConnectResult result = connectUp();
  EXPECT_EQ(result, ConnectResult(ConnectStarted{}));
  EXPECT_EQ(ctl_->status(), "connected");
  EXPECT_EQ(ctl_->msgKind(), MsgKind::connected);
  EXPECT_EQ(ctl_->message(), "vpnConnectedFast(17890)");
  EXPECT_FALSE(ctl_->busy());
  EXPECT_TRUE(ctl_->connectedSince().has_value());

  const Json config = enabledConfig(runner_, 0);
  EXPECT_EQ(config["external_controller"], "127.0.0.1:9090");
  EXPECT_EQ(config["secret"], kSecret.toStdString());
  // The controller names its modes "Rule" and "Global"; the core's configuration takes them in
  // lower case.
  EXPECT_EQ(config["mode"], "rule");

  // The snapshot of what runs is stored once the connection is up.
  EXPECT_FALSE(ctl_->snapshotDirty());
  const auto stored = run(Store::getRunningSnapshot());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["selName"], "Tokyo");
  EXPECT_EQ((*stored)["tagKeys"].size(), 2u);

  // Neither the secret nor the configuration reaches the log.
  for (const QString& line : loggedLines()) {
    EXPECT_FALSE(line.contains(kSecret)) << line.toStdString();
    EXPECT_FALSE(line.contains("tokyo.example")) << line.toStdString();
  }
  EXPECT_TRUE(loggedLines().contains("快速模式:控制口 127.0.0.1:9090(取上下行速度用)"));
}

// The node that runs is named while the selected node's address is another
// than the one it was started with, however often it is asked.
TEST_F(VpnControllerTest, TheRunningNodeIsNamedWhileTheSelectedLinkDiffers) {
  make();
  ASSERT_EQ(connectUp(), ConnectResult(ConnectStarted{}));
  EXPECT_EQ(ctl_->runningNodeIfStale(), std::nullopt);
  QList<ProxyNode> moved = twoNodes();
  moved[0].link = QStringLiteral("trojan://pw@tokyo2.example:443#Tokyo");
  ctl_->setNodes(moved, 0);
  EXPECT_EQ(ctl_->runningNodeIfStale(), "Tokyo");
  EXPECT_EQ(ctl_->runningNodeIfStale(), "Tokyo");
  // Another name for the same address is the same node.
  moved[0].link = QStringLiteral("trojan://pw@tokyo.example:443#Tokyo%20renamed");
  ctl_->setNodes(moved, 0);
  EXPECT_EQ(ctl_->runningNodeIfStale(), std::nullopt);
  ctl_->setSelected(1);
  EXPECT_EQ(ctl_->runningNodeIfStale(), "Tokyo");
}

TEST_F(VpnControllerTest, FailedStartsAreReportedWithTheirCode) {
  make();
  runner_.script("fastModeEnable",
                 A::value(R"({"ok":false,"code":"no_free_port","detail":"all taken"})"));
  const ConnectResult refused = run(ctl_->connect());
  ASSERT_TRUE(std::holds_alternative<ConnectFailed>(refused));
  EXPECT_EQ(std::get<ConnectFailed>(refused).code, "no_free_port");
  EXPECT_TRUE(std::get<ConnectFailed>(refused).nativeSide);
  EXPECT_EQ(ctl_->status(), "disconnected");
  EXPECT_EQ(ctl_->msgKind(), MsgKind::failed);
  EXPECT_FALSE(ctl_->runningSnapshot().nodesFp.has_value()) << "the attempt is forgotten";

  // Accepted, but the core is not running afterwards.
  runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})"));
  // The status is still scripted as stopped, so an accepted enable is not enough: the check after
  // it turns the connect into a failure.
  const ConnectResult notRunning = run(ctl_->connect());
  ASSERT_TRUE(std::holds_alternative<ConnectFailed>(notRunning));
  EXPECT_EQ(ctl_->status(), "disconnected");

  // A configuration that cannot be built sends nothing.
  const int enables = runner_.count("fastModeEnable");
  // This link cannot be turned into a configuration, so the attempt ends before the runner is
  // asked, and nativeSide is false.
  ctl_->setNodes({ProxyNode{"bad", "mierus://x"}}, 0);
  const ConnectResult config = run(ctl_->connect());
  ASSERT_TRUE(std::holds_alternative<ConnectFailed>(config));
  EXPECT_EQ(std::get<ConnectFailed>(config).code, "config_error");
  EXPECT_FALSE(std::get<ConnectFailed>(config).nativeSide);
  EXPECT_EQ(runner_.count("fastModeEnable"), enables);
  EXPECT_TRUE(ctl_->message().startsWith("vpnConfigError("));
}

TEST_F(VpnControllerTest, AnOldCoreStillOnIsReplacedOnceNeverReportedAsTheNewConnection) {
  make();
  coreRuns();
  // The one-time reply says an old core, on port 17000, is still there. It is stopped and the
  // enable is sent again, which brings port 17890; reporting 17000 would pass the old connection
  // off as the new one.
  runner_.scriptOnce("fastModeEnable",
                     A::value(R"({"ok":true,"code":"already_on","port":17000})"));
  EXPECT_EQ(run(ctl_->connect()), ConnectResult(ConnectStarted{}));
  EXPECT_EQ(runner_.count("fastModeDisable"), 1);
  EXPECT_EQ(runner_.count("fastModeEnable"), 2);
  EXPECT_EQ(ctl_->message(), "vpnConnectedFast(17890)");

  coreRuns(false);
  run(ctl_->disconnect());
  // Now it is a standing answer, so the second enable meets an old core too. One replacement is
  // the limit, and the connect fails with this code instead of going round again.
  runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"already_on","port":17000})"));
  const ConnectResult twice = run(ctl_->connect());
  ASSERT_TRUE(std::holds_alternative<ConnectFailed>(twice));
  EXPECT_EQ(std::get<ConnectFailed>(twice).code, "already_on");
  EXPECT_EQ(ctl_->status(), "disconnected");
}

TEST_F(VpnControllerTest, AModeChangeDuringTheStartIsSwitchedLiveWhenTheCoreTakesIt) {
  make();
  coreRuns();
  // The two-second answer holds the start open, and the mode change at 500 ms falls inside it. The
  // start then finds its core running in the old mode and patches it, so one enable is enough.
  runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})").after(2s));
  http_.on(kConfigsUrl, FakeHttpTransport::ok("", 204));
  auto connecting = ctl_->connect();
  clock_.advance(500ms);
  spawn(ctl_->setMode("Global"), "mode");
  EXPECT_EQ(run(std::move(connecting)), ConnectResult(ConnectStarted{}));

  EXPECT_EQ(runner_.count("fastModeEnable"), 1);
  EXPECT_EQ(runner_.count("fastModeDisable"), 0);
  EXPECT_EQ(ctl_->coreMode(), "Global");
  ASSERT_EQ(http_.requests().size(), 1);
  const HttpRequest& patch = http_.requests().first();
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.body, R"({"mode":"global"})");
  EXPECT_EQ(headerValue(patch.headers, u"Authorization"), "Bearer " + kSecret);
  EXPECT_LE(patch.connectTimeout, 2s);
}

TEST_F(VpnControllerTest, ARefusedModeChangeDuringTheStartRestartsTheCoreOnceWithTheNewMode) {
  make();
  coreRuns();
  runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})").after(2s));
  http_.on(kConfigsUrl, FakeHttpTransport::ok("forbidden", 403));
  // The old core stops when asked.
  runner_.script("fastModeDisable", A::value(R"({"ok":true,"code":"ok"})"));
  // The one-time answers run out in order before the standing "running" returns for the second
  // core. Without the stopped answer in between, the old core would count as one that will not go,
  // and no second enable would be sent.
  runner_.scriptOnce("fastModeStatus", A::value(kRunning));  // after the first enable
  runner_.scriptOnce("fastModeStatus", A::value(kStopped));  // after the disable
  auto connecting = ctl_->connect();
  clock_.advance(500ms);
  spawn(ctl_->setMode("Global"), "mode");
  EXPECT_EQ(run(std::move(connecting)), ConnectResult(ConnectStarted{}));

  EXPECT_EQ(http_.requests().size(), 6) << "six tries, 500 ms apart";
  EXPECT_TRUE(ctl_->ctlRefused());
  EXPECT_EQ(runner_.count("fastModeDisable"), 1);
  EXPECT_EQ(runner_.count("fastModeEnable"), 2);
  EXPECT_EQ(enabledConfig(runner_, 1)["mode"], "global");
  EXPECT_EQ(endpointsPicked_, 2) << "the restarted core gets its own port and secret";
  EXPECT_EQ(ctl_->coreMode(), "Global");
  EXPECT_EQ(ctl_->status(), "connected");

  // The refusal sticks: a later change is not tried live again.
  run(ctl_->setMode("Rule"));
  EXPECT_EQ(http_.requests().size(), 6);
}

TEST_F(VpnControllerTest, ASelectionChangeDuringTheStartRestartsWithTheNewServer) {
  make();
  coreRuns();
  runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})").after(2s));
  runner_.scriptOnce("fastModeStatus", A::value(kRunning));
  runner_.scriptOnce("fastModeStatus", A::value(kStopped));
  auto connecting = ctl_->connect();
  clock_.advance(500ms);
  // A new server in the fast way means a new configuration, so this change leads to a stop and a
  // second enable, which use up the two one-time status answers.
  ctl_->setSelected(1);
  EXPECT_EQ(run(std::move(connecting)), ConnectResult(ConnectStarted{}));
  EXPECT_EQ(runner_.count("fastModeEnable"), 2);
  EXPECT_EQ(ctl_->runningSnapshot().selName, "Osaka");
  EXPECT_EQ(ctl_->status(), "connected");
  EXPECT_TRUE(loggedLines().contains("快速模式:连接中途改了线路「Osaka」 —— 按最新的重起一次"));
}

TEST_F(VpnControllerTest, WhenTheOldCoreWillNotStopTheRunningServerIsKept) {
  make();
  coreRuns();
  runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})").after(2s));
  // The stop is refused and the status keeps saying running, so no second enable is sent. The
  // start keeps the Tokyo core and says so, while Osaka stays selected.
  runner_.script("fastModeDisable", A::value(R"({"ok":false,"code":"stop_failed","detail":"x"})"));
  auto connecting = ctl_->connect();
  clock_.advance(500ms);
  ctl_->setSelected(1);
  EXPECT_EQ(run(std::move(connecting)), ConnectResult(ConnectStarted{}));
  EXPECT_EQ(runner_.count("fastModeEnable"), 1);
  EXPECT_EQ(ctl_->status(), "connected");
  EXPECT_TRUE(ctl_->message().startsWith("vpnFastSwitchFailedKeepOld(Tokyo, "))
      << ctl_->message().toStdString();
  EXPECT_EQ(ctl_->runningNodeIfStale(), "Tokyo");
}

TEST_F(VpnControllerTest, AStopDuringTheStartWinsOverTheStartsResult) {
  make();
  coreRuns();
  runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})").after(3s));
  // The enable answers at 3 s; the stop begins at 1 s and its answer takes 4 s more. The start
  // therefore ends while the stop is still open, and must leave status and message to it.
  runner_.script("fastModeDisable", A::value(R"({"ok":true,"code":"ok"})").after(4s));
  auto connecting = ctl_->connect();
  clock_.advance(1s);
  auto stopping = ctl_->disconnect();
  runner_.script("fastModeStatus", A::value(kStopped));
  EXPECT_EQ(run(std::move(connecting)), ConnectResult(ConnectStarted{}));
  EXPECT_EQ(ctl_->status(), "disconnecting") << "the stop owns status and message";
  run(std::move(stopping));
  EXPECT_EQ(ctl_->status(), "disconnected");
  EXPECT_EQ(ctl_->message(), "vpnDisconnected");
  EXPECT_TRUE(ctl_->userDisconnected());
}

TEST_F(VpnControllerTest, ADisposeDuringAConnectDropsEverythingAfterwards) {
  make();
  coreRuns();
  runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})").after(2s));
  auto connecting = ctl_->connect();
  clock_.advance(500ms);
  const int statusCalls = runner_.count("fastModeStatus");
  const int before = notified_;
  ctl_->dispose();
  // The weak pointer tests ownership: the suspended connect holds its own reference, so the object
  // lives until the enable's answer has come at 2 s and the coroutine has ended. After that it
  // must be gone, which shows that nothing else keeps it.
  const std::weak_ptr<VpnController> weak = ctl_;
  ctl_.reset();  // the owner lets go; the suspended connect keeps it
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(run(std::move(connecting)), ConnectResult(ConnectStarted{}));
  clock_.advance(5s);
  EXPECT_EQ(notified_, before);
  EXPECT_EQ(runner_.count("fastModeStatus"), statusCalls) << "no runner call after dispose";
  EXPECT_TRUE(weak.expired());
}

TEST_F(VpnControllerTest, ConnectRequestsAreCheckedInOrder) {
  int gateCalls = 0;
  PlanStatus expired;
  expired.alert = PlanAlert::expired;
  std::optional<PlanStatus> plan = expired;
  VpnControllerHooks hooks;
  hooks.planGate = [&]() -> QCoro::Task<std::optional<PlanStatus>> {
    ++gateCalls;
    co_return plan;
  };
  make(hooks);
  // Two reasons to refuse apply here, an expired plan and an empty list, so the result shows which
  // one is looked at first.
  ctl_->setNodes({}, 0);
  EXPECT_EQ(run(ctl_->connect()), ConnectResult(ConnectPlanBlocked{expired}))
      << "the plan is looked at before the node list";
  plan.reset();
  EXPECT_EQ(run(ctl_->connect()), ConnectResult(ConnectNoNodes{}));
  EXPECT_EQ(gateCalls, 2);

  ctl_->setNodes(twoNodes(), 0);
  coreRuns();
  runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})").after(2s));
  auto first = ctl_->connect();
  clock_.settle();
  EXPECT_TRUE(ctl_->busy());
  // The second request ends with a text for the user and without an error, since a connect is
  // already under way.
  EXPECT_EQ(run(ctl_->connect()), ConnectResult(ConnectStarted{}));
  EXPECT_EQ(ctl_->message(), "vpnConnectingPleaseWait");
  run(std::move(first));
  EXPECT_EQ(runner_.count("fastModeEnable"), 1) << "a second connect does not queue";
}

TEST_F(VpnControllerTest, ADisconnectWhileTheConnectWaitsForTheStoredModeSendsNothing) {
  VpnControllerHooks hooks;
  Completion<> clockMeasured;
  // The hook holds the connect at a point before its enable until the test completes
  // clockMeasured, which leaves room for a disconnect. On waking, the connect has to notice the
  // stop and send nothing.
  hooks.clockWait = [&]() -> QCoro::Task<> { co_await clockMeasured; };
  make(hooks);
  auto connecting = ctl_->connect();
  clock_.settle();
  run(ctl_->disconnect());
  clockMeasured.complete();
  EXPECT_EQ(run(std::move(connecting)), ConnectResult(ConnectStarted{}));
  EXPECT_EQ(runner_.count("fastModeEnable"), 0);
  EXPECT_TRUE(loggedLines().contains("■ 用户点了断开:(没在连,空点了一下) 方式=快速模式"));
  EXPECT_EQ(runner_.count("fastModeDisable"), 1) << "the way's stop is still sent";
}

TEST_F(VpnControllerTest, ADisconnectOfARunningFastConnectionIsLoggedAsConnected) {
  make();
  connectUp();
  ASSERT_EQ(ctl_->status(), "connected");
  coreRuns(false);
  run(ctl_->disconnect());
  EXPECT_TRUE(loggedLines().contains("■ 用户点了断开:(已连上,不在建连中) 方式=快速模式"));
}

TEST_F(VpnControllerTest, AStopThatCannotBeConfirmedKeepsTheConnectionShown) {
  make();
  connectUp();
  runner_.script("fastModeDisable", A::value(R"({"ok":false,"code":"stop_failed","detail":"busy"})"));
  // With the stop refused and the status query failing, nothing proves that the core is down, so
  // "disconnected" could be a false claim. The same doubt makes disconnectAndConfirmDown() return
  // false.
  runner_.script("fastModeStatus", A::error("channel", "gone"));
  run(ctl_->disconnect());
  EXPECT_EQ(ctl_->status(), "connected");
  EXPECT_TRUE(ctl_->message().startsWith("vpnDisconnectFailedWhy(")) << ctl_->message().toStdString();
  EXPECT_TRUE(loggedLines().contains("快速模式:关不掉(stop_failed,而且没问出状态) 原话:busy"));
  EXPECT_FALSE(run(ctl_->disconnectAndConfirmDown()));

  runner_.script("fastModeStatus", A::value(kStopped));
  // The disable is still scripted to fail; the status, which now says stopped, is what counts.
  EXPECT_TRUE(run(ctl_->stopForLogout()));
  EXPECT_EQ(ctl_->status(), "disconnected");
}

TEST_F(VpnControllerTest, AUserDisconnectRemovesTheUpdateReconnectMarker) {
  make();
  run(Store::setRaw(prefs_keys::kUpdateReconnect, R"({"at":1,"to":"2.0"})"));
  run(ctl_->disconnect());
  clock_.settle();
  EXPECT_FALSE(run(Store::getRaw(prefs_keys::kUpdateReconnect)).has_value());
}

TEST_F(VpnControllerTest, ALiveModeSwitchThatFailsRestartsTheCoreForTheMode) {
  make();
  connectUp();
  http_.on(kConfigsUrl, FakeHttpTransport::fail("connection refused"));
  runner_.scriptOnce("fastModeStatus", A::value(kStopped));  // after the disable
  run(ctl_->setMode("Global"));
  EXPECT_EQ(runner_.count("fastModeEnable"), 2);
  EXPECT_EQ(enabledConfig(runner_, 1)["mode"], "global");
  EXPECT_FALSE(ctl_->ctlRefused()) << "unreachable is not a refusal";
  EXPECT_EQ(ctl_->message(), "vpnSwitchedToMode(homeModeGlobal)");
  EXPECT_FALSE(ctl_->busy());

  // The unreachable controller did not set ctlRefused(), so this change is tried live first,
  // unlike one that follows a 403.
  http_.on(kConfigsUrl, FakeHttpTransport::ok("", 200));
  run(ctl_->setMode("Rule"));
  EXPECT_EQ(runner_.count("fastModeEnable"), 2) << "switched live";
  EXPECT_EQ(ctl_->coreMode(), "Rule");
  EXPECT_EQ(ctl_->message(), "vpnSwitchedToMode(homeModeRule)");
}

TEST_F(VpnControllerTest, AModeRestartWhoseOldCoreStaysRevertsTheModeToTheCores) {
  make();
  connectUp();
  http_.on(kConfigsUrl, FakeHttpTransport::ok("", 500));
  // The live switch fails on the 500 and the restart fails on the stop, so the core goes on in
  // "Rule". The mode and its stored copy go back to it; otherwise they would name a mode that is
  // not in effect.
  runner_.script("fastModeDisable", A::value(R"({"ok":false,"code":"stop_failed"})"));
  run(ctl_->setMode("Global"));
  EXPECT_EQ(ctl_->mode(), "Rule");
  EXPECT_EQ(run(Store::getMode()), "Rule");
  EXPECT_EQ(ctl_->message(), "vpnModeNotApplied(homeModeGlobal, homeModeRule)");
  EXPECT_EQ(ctl_->status(), "connected");
}

TEST_F(VpnControllerTest, TheTickFollowsTheCoreAndReadsRatesFromItsController) {
  VpnControllerHooks hooks;
  int scheduled = 0;
  hooks.scheduleAutoReconnect = [&](const QString&, const QString&) { ++scheduled; };
  make(hooks);
  connectUp();
  // Rates are the difference of two totals one second apart: 3000 - 1000 = 2000 up and 9000 - 5000
  // = 4000 down. The first sample has nothing to compare with. The third reply holds no totals, so
  // the rates stay while the history still grows to 3.
  http_.onSequence(kTrafficUrl, {FakeHttpTransport::ok(R"({"upTotal":1000,"downTotal":5000})"),
                                 FakeHttpTransport::ok(R"({"upTotal":3000,"downTotal":9000})"),
                                 FakeHttpTransport::ok(R"({"up":100,"down":200})")});
  notified_ = 0;
  clock_.advance(1s);
  clock_.advance(1s);
  EXPECT_EQ(ctl_->upRate(), 2000);
  EXPECT_EQ(ctl_->downRate(), 4000);
  EXPECT_EQ(notified_, 2) << "one change a tick, the sampled rates with it";
  clock_.advance(1s);  // the counters went down: the rates stay
  EXPECT_EQ(ctl_->upRate(), 2000);
  EXPECT_EQ(ctl_->upHistory().size(), 3);

  // The system proxy was taken over by another program.
  runner_.script("fastModeStatus", A::value(R"({"running":true,"port":17890,"proxyIsOurs":false})"));
  clock_.advance(1s);
  EXPECT_EQ(ctl_->msgKind(), MsgKind::proxyHijacked);

  // The core went away on its own.
  runner_.script("fastModeStatus", A::value(R"({"running":false,"exitKind":"crashed"})"));
  clock_.advance(1s);
  EXPECT_EQ(ctl_->status(), "disconnected");
  EXPECT_EQ(ctl_->message(), "vpnFastKernelGone");
  EXPECT_EQ(ctl_->upRate(), 0);
  EXPECT_EQ(scheduled, 1);
  EXPECT_TRUE(loggedLines().contains("快速模式:内核意外退出(exitKind=crashed)"));
}

// Connected and idle, the tick samples the traffic every second and logs
// the rates every tenth sample, 0 B/s included: that status line must not
// cost a durable write, of the preference file or of any other.
TEST_F(VpnControllerTest, AConnectedMinuteAtRestWritesAtMostOnceToTheDisk) {
  make();
  connectUp();
  http_.on(kTrafficUrl, FakeHttpTransport::ok(R"({"upTotal":1000,"downTotal":5000})"));
  clock_.advance(5s);  // the connect's own lines are saved
  // The log is brought to rest before the baselines are taken, so that writes left over from the
  // connect are not counted against the idle minute.
  DiagLog::settleForTest();
  const std::uint64_t durable = platform::DurableWritesSoFar();
  const qsizetype logged = loggedLines().size();

  clock_.advance(60s);
  // Forces out what the log file still holds back, so that a write which was merely put off is
  // counted too.
  DiagLogFile::flush();
  DiagLog::settleForTest();
  EXPECT_EQ(ctl_->status(), "connected");
  EXPECT_GE(loggedLines().size() - logged, 6) << "the rates line is logged every 10 s";
  EXPECT_TRUE(loggedLines().contains("上下行: 上行 0B/s 下行 0B/s(取自快速模式控制口)"));
  EXPECT_LE(platform::DurableWritesSoFar() - durable, 1u);
}

TEST_F(VpnControllerTest, ACoreStoppedForTheTrayOrKilledStartsNoReconnect) {
  struct Case {
    const char* status;
    const char* message;
    int cancels;
  };
  // Neither exit is something to recover from: the first was asked for and gives no text, the
  // second tells the user. Both cancel a pending reconnect once and schedule none.
  const Case cases[] = {
      {R"({"running":false,"exitKind":"asked"})", "", 1},
      {R"({"running":false,"exitKind":"killed"})", "vpnFastKernelKilled", 1},
  };
  for (const Case& c : cases) {
    VpnControllerHooks hooks;
    int scheduled = 0;
    int cancels = 0;
    hooks.scheduleAutoReconnect = [&](const QString&, const QString&) { ++scheduled; };
    hooks.cancelAutoReconnect = [&](bool) { ++cancels; };
    make(hooks);
    connectUp();
    clock_.advance(1s);
    cancels = 0;
    runner_.script("fastModeStatus", A::value(c.status));
    clock_.advance(1s);
    EXPECT_EQ(ctl_->status(), "disconnected") << c.status;
    EXPECT_EQ(ctl_->message(), c.message) << c.status;
    EXPECT_EQ(scheduled, 0) << c.status;
    EXPECT_EQ(cancels, c.cancels) << c.status;
    ctl_->dispose();
  }
}

TEST_F(VpnControllerTest, WithoutAControllerEndpointTheConnectGoesOnWithoutRates) {
  endpointAvailable_ = false;
  make();
  EXPECT_EQ(connectUp(), ConnectResult(ConnectStarted{}));
  // Without an endpoint the configuration names no controller, so there is nothing to ask for
  // rates: no HTTP request goes out, and the connect succeeds all the same.
  EXPECT_FALSE(enabledConfig(runner_, 0).contains("external_controller"));
  EXPECT_TRUE(loggedLines().contains(
      "快速模式:挑控制口失败 no port —— 这次取不到上下行速度,不影响连接"));
  clock_.advance(2s);
  EXPECT_EQ(ctl_->upRate(), 0);
  EXPECT_TRUE(http_.requests().isEmpty());
}

}  // namespace
}  // namespace tarnwick::app
