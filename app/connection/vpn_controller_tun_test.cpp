// The TUN way, its tick and connect watch, and auto-reconnect, against the
// scripted runner on virtual time.

#include <gtest/gtest.h>

#include <vector>

#include "app/base/win_prefs.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/nodes/kernel_config.h"
#include "app/testing/fake_vpn_host.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/logged_lines.h"
#include "app/testing/store_test_fixture.h"
#include "bridge/engine.h"
#include "platform/folders.h"
#include "testing/fake_http_transport.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using A = ScriptedAnswer;

const char* kCrashed = R"({"crashed":true,"code":"core_crashed","detail":""})";
const char* kKilled = R"({"crashed":true,"code":"core_killed","detail":""})";
const char* kStoppedExit = R"({"crashed":false})";
const char* kUnknownExit = "{}";

QList<ProxyNode> twoTunNodes() {
  return {ProxyNode{"Tokyo", "trojan://pw@tokyo.example:443#Tokyo"},
          ProxyNode{"Osaka", "trojan://pw@osaka.example:443#Osaka"}};
}

class VpnControllerTunTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    run(WinPrefs::setConnectWay("tun"));
  }

  void TearDown() override {
    if (ctl_) ctl_->dispose();
    // A step still waiting on the virtual clock (the switch to the picked
    // server a moment after a start) wakes, sees the controller disposed and
    // ends, instead of staying suspended when the test program exits.
    clock_.advance(VpnController::kSwitchAfterStart);
    ctl_.reset();
    StoreFixture::TearDown();
  }

  // A controller in the TUN way with two servers, started unless told not
  // to (then no tick runs).
  VpnController& make(bool started = true) {
    VpnControllerDeps deps{clock_, vpn_, http_, BrandConfig::fallback()};
    ctl_ = VpnController::create(deps);
    ctl_->setNodes(twoTunNodes(), 0);
    if (started) ctl_->start();
    clock_.settle();
    return *ctl_;
  }

  // The runner answers "status" with `word` from now on.
  void tunnel(const char* word) { runner_->script("status", A::value(word)); }

  // A tunnel that is up and has been seen so by a few ticks.
  void connectedFor(std::chrono::seconds up) {
    tunnel("connected");
    clock_.advance(up);
    ASSERT_EQ(ctl_->status(), "connected");
  }

  bool logged(const QString& line) const { return loggedLines().contains(line); }

  KeyEchoCatalogue echo_{KeyEchoCatalogue::en};
  bridge::Engine engine_;
  std::unique_ptr<FakeVpnHost> runner_ = std::make_unique<FakeVpnHost>(engine_);
  VpnBridge vpn_{engine_.appMessenger()};
  FakeHttpTransport http_;
  std::shared_ptr<VpnController> ctl_;
};

// ---- the TUN connect ----

TEST_F(VpnControllerTunTest, AnAcceptedStartIsWatchedAndAlignsTheServerOnce) {
  struct Case {
    bool listChangesMeanwhile;
    int switches;
  };
  for (const Case c : {Case{false, 1}, Case{true, 0}}) {
    make();
    ctl_->setSelected(1);
    EXPECT_EQ(run(ctl_->connect()), ConnectResult(ConnectStarted{}));
    EXPECT_EQ(ctl_->message(), "vpnConnectingNode(Osaka)");
    EXPECT_EQ(ctl_->msgKind(), MsgKind::connecting);
    EXPECT_TRUE(ctl_->attemptStartedAt().has_value());
    EXPECT_FALSE(ctl_->busy()) << "busy ends when the start was accepted";
    ASSERT_EQ(runner_->count("start"), 1);
    const std::string config = runner_->last("start")->arguments.find("config")->asString();
    EXPECT_NE(config.find("\"tun\""), std::string::npos);
    EXPECT_EQ(runner_->last("start")->arguments.find("auto"), nullptr) << "a user's start";
    // The log for support names the folder where the helper reads its geo data.
    const QString geo = QString::fromStdString(platform::ProductProgramDataDir()) + "/geo,";
    EXPECT_FALSE(loggedLines().filter(geo).isEmpty()) << geo.toStdString();

    if (c.listChangesMeanwhile) {
      ctl_->setNodes({twoTunNodes()[1], twoTunNodes()[0]}, 1);
    }
    clock_.advance(2500ms);
    EXPECT_EQ(runner_->count("switchNode"), c.switches);
    if (c.switches == 1) {
      EXPECT_EQ(runner_->last("switchNode")->arguments.find("tag")->asString(),
                KernelConfig::tagsFor(twoTunNodes())[1].toStdString());
      EXPECT_EQ(ctl_->runningSnapshot().selName.value_or(""), "Osaka");
    }
    ctl_->dispose();
    runner_->calls.clear();
  }
}

TEST_F(VpnControllerTunTest, StartFailuresBecomeConnectFailedWithTheirCode) {
  make();
  // The helper refused.
  runner_->scriptOnce("start", A::error("tunnel_occupied", "another tunnel"));
  const ConnectResult refused = run(ctl_->connect());
  ASSERT_TRUE(std::holds_alternative<ConnectFailed>(refused));
  const auto& r = std::get<ConnectFailed>(refused);
  EXPECT_EQ(r.code, "tunnel_occupied");
  EXPECT_TRUE(r.nativeSide);
  EXPECT_EQ(r.message,
            VpnController::nativeStartFailureTextFor("tunnel_occupied", "another tunnel"));
  EXPECT_EQ(ctl_->message(), "vpnStartFailedWhy(" + r.message + ")");
  EXPECT_FALSE(ctl_->attemptStartedAt().has_value());
  EXPECT_FALSE(ctl_->runningSnapshot().nodesFp.has_value()) << "the attempt is forgotten";

  // No answer within 170 s.
  runner_->scriptOnce("start", A::never());
  const ConnectResult late = run(ctl_->connect());
  ASSERT_TRUE(std::holds_alternative<ConnectFailed>(late));
  EXPECT_EQ(std::get<ConnectFailed>(late).code, "start_timeout");
  EXPECT_EQ(std::get<ConnectFailed>(late).message, "vpnStartTimeoutWindows(170)");
  EXPECT_EQ(ctl_->message(), "vpnConnectFailedWhy(vpnStartTimeoutWindows(170))");

  // A configuration that cannot be built sends nothing.
  const int starts = runner_->count("start");
  ctl_->setNodes({ProxyNode{"bad", "mierus://x"}}, 0);
  const ConnectResult config = run(ctl_->connect());
  ASSERT_TRUE(std::holds_alternative<ConnectFailed>(config));
  EXPECT_EQ(std::get<ConnectFailed>(config).code, "config_error");
  EXPECT_FALSE(std::get<ConnectFailed>(config).nativeSide);
  EXPECT_EQ(runner_->count("start"), starts);
}

TEST_F(VpnControllerTunTest, AStopWhileStartIsInFlightWins) {
  struct Case {
    ScriptedAnswer start;
    int extraStops;
  };
  const Case cases[] = {
      {A::value(true).after(3s), 1},            // late success: undone once
      {A::error("start_failed").after(3s), 0},  // late refusal: nothing to undo
  };
  for (const Case& c : cases) {
    make();
    runner_->scriptOnce("start", c.start);
    auto connecting = ctl_->connect();
    clock_.advance(1s);
    run(ctl_->disconnect());
    EXPECT_EQ(runner_->count("stop"), 1);
    EXPECT_EQ(run(std::move(connecting)), ConnectResult(ConnectStarted{}));
    EXPECT_EQ(runner_->count("stop"), 1 + c.extraStops);
    EXPECT_EQ(ctl_->message(), "vpnDisconnected") << "nothing reported";
    EXPECT_FALSE(ctl_->attemptStartedAt().has_value());
    ctl_->dispose();
    runner_->calls.clear();
  }
}

TEST_F(VpnControllerTunTest, TunnelReallyDownPollsUntilDisconnected) {
  make(false);
  runner_->scriptOnce("status", A::value("disconnecting"));
  runner_->scriptOnce("status", A::value("disconnecting"));
  const int before = runner_->count("status");
  EXPECT_TRUE(run(ctl_->tunnelReallyDown()));
  EXPECT_EQ(runner_->count("status") - before, 3);

  tunnel("disconnecting");
  const int again = runner_->count("status");
  EXPECT_FALSE(run(ctl_->tunnelReallyDown()));
  EXPECT_EQ(runner_->count("status") - again, 12);
}

// ---- the tick ----

TEST_F(VpnControllerTunTest, TheTickAdoptsTheTunnelSamplesRatesAndKeepsFortySamples) {
  make();
  runner_->script("stats", A::value("100,2000"));
  connectedFor(3s);
  EXPECT_TRUE(ctl_->connectedSince().has_value());
  EXPECT_EQ(ctl_->upRate(), 100);
  EXPECT_EQ(ctl_->downRate(), 2000);

  // An unreadable status changes nothing and judges nothing.
  runner_->script("status", A::null());
  clock_.advance(2s);
  EXPECT_EQ(ctl_->status(), "connected");
  EXPECT_EQ(runner_->count("lastExit"), 0);

  tunnel("disconnected");
  runner_->script("lastExit", A::value(kStoppedExit));
  clock_.advance(50s);
  EXPECT_EQ(ctl_->upRate(), 0);
  EXPECT_FALSE(ctl_->connectedSince().has_value());
  EXPECT_GT(runner_->count("stopMonitors"), 0);
  EXPECT_EQ(ctl_->upHistory().size(), VpnController::kHistorySamples);
  EXPECT_EQ(ctl_->downHistory().last(), 0);
}

TEST_F(VpnControllerTunTest, ADisconnectOfAnAdoptedTunnelIsLoggedAsConnected) {
  make();
  connectedFor(2s);
  run(ctl_->disconnect());
  EXPECT_TRUE(logged("■ 用户点了断开:(已连上,不在建连中) 方式=虚拟网卡"));
}

TEST_F(VpnControllerTunTest, ALogoutStopsTheTunnelAndSendsFastModesStopToo) {
  // Fast mode's stop with nothing running removes what a killed run left of
  // the core's configuration (the account's server secrets).
  make();
  connectedFor(2s);
  tunnel("disconnected");
  EXPECT_TRUE(run(ctl_->stopForLogout()));
  EXPECT_EQ(runner_->count("stop"), 1);
  EXPECT_EQ(runner_->count("fastModeDisable"), 1);
}

TEST_F(VpnControllerTunTest, ALongConnectShowsTheWaitingHints) {
  make();
  tunnel("connecting");  // the helper reports "starting" while it works on the start
  runner_->scriptOnce("start", A::value(true).after(70s));
  auto connecting = ctl_->connect();
  clock_.advance(15s);
  EXPECT_EQ(ctl_->message(), "vpnWinConnectingFirstTime");
  clock_.advance(45s);
  EXPECT_EQ(ctl_->message(), "vpnWinConnectingStillWaiting");
  EXPECT_EQ(ctl_->msgKind(), MsgKind::connecting);
  run(std::move(connecting));
}

// One row: what the runner answers on each tick (and in between), and what
// the user sees and auto-reconnect does at the end.
struct Step {
  enum Kind {
    tick,       // "status" answers `text` from now on; one tick
    slowTicks,  // "status" answers `text` only after 4 s; `n` ticks
    ticks,      // `n` ticks with the answers as they are
    exit,       // "lastExit" answers `text` from now on
    start,      // the next "start" answers with error code `text` (accepted when empty)
    slowStart,  // the same, 3 s after the call
    stall,      // "status" answers `text` from now on; the event loop stalls `n` seconds
    connect,    // the user connects (the attempt is watched from now on)
    suspend,    // the machine sleeps `n` seconds, then one tick
    autoOff,    // the user switches auto-reconnect off
  };
  Kind kind;
  const char* text = "";
  int n = 1;
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  const char* message;  // the message line starts with this; "": no message
  MsgKind kind;
  int attempts;  // attempts scheduled in the chain
  bool pending;  // an attempt timer is pending
  int starts;    // "start" calls in the whole row
};

Step tick(const char* status) { return {Step::tick, status}; }
Step ticks(int n) { return {Step::ticks, "", n}; }
Step exitIs(const char* json) { return {Step::exit, json}; }
Step startAnswers(const char* code) { return {Step::start, code}; }

// Three ticks with the tunnel up.
const Step kUp[] = {{Step::tick, "connected"}, {Step::ticks, "", 2}};

std::vector<Step> upThen(std::vector<Step> rest) {
  std::vector<Step> steps(std::begin(kUp), std::end(kUp));
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

TEST_F(VpnControllerTunTest, StatusSequencesDecideTheMessageAndTheReconnect) {
  const Row rows[] = {
      // Drops of an established tunnel.
      {"crash schedules the first attempt in 5 s",
       upThen({exitIs(kCrashed), tick("disconnected")}), "vpnAutoReconnectInWhy(", MsgKind::autoReconnect,
       1, true, 0},
      {"a killed core is shown and not retried", upThen({exitIs(kKilled), tick("disconnected")}),
       "vpnConnectionLostWhy(", MsgKind::failed, 0, false, 0},
      {"a stop by the helper is no drop", upThen({exitIs(kStoppedExit), tick("disconnected")}), "",
       MsgKind::none, 0, false, 0},
      {"an unknown exit right after connected retries without a reason",
       upThen({exitIs(kUnknownExit), tick("disconnected")}), "vpnAutoReconnectIn(5, 1, 3)",
       MsgKind::autoReconnect, 1, true, 0},
      {"disconnecting then disconnected is a drop too",
       upThen({exitIs(kCrashed), tick("disconnecting"), tick("disconnected")}),
       "vpnAutoReconnectInWhy(", MsgKind::autoReconnect, 1, true, 0},
      {"a slow status reply does not hide the drop",
       upThen({exitIs(kCrashed), {Step::slowTicks, "disconnected", 5}}), "vpnAutoReconnectInWhy(",
       MsgKind::autoReconnect, 1, true, 0},
      {"a drop seen after the machine slept is not retried",
       upThen({exitIs(kCrashed), {Step::suspend, "", 60}, tick("disconnected")}),
       "vpnConnectionLostWhy(", MsgKind::failed, 0, false, 0},
      {"a drop seen after the event loop stalled is not retried",
       upThen({exitIs(kCrashed), {Step::stall, "disconnected", 5}}), "vpnConnectionLostWhy(",
       MsgKind::failed, 0, false, 0},

      // A watched connect attempt of the user's.
      {"disconnected within 3 s of the start is not judged yet",
       {exitIs(kUnknownExit), {Step::connect}, tick("disconnected"), ticks(2)}, "", MsgKind::none, 0,
       false, 1},
      {"disconnected after 3 s fails the attempt and starts no chain",
       {exitIs(kUnknownExit), {Step::connect}, tick("disconnected"), ticks(4)},
       "vpnConnectFailedWhy(vpnConnectFailedGeneric)", MsgKind::failed, 0, false, 1},
      {"an own crash during the user's attempt starts no chain",
       {exitIs(kCrashed), {Step::connect}, tick("disconnected"), ticks(4)}, "vpnConnectFailedWhy(",
       MsgKind::failed, 0, false, 1},

      {"75 s without connected shows the notice once",
       {{Step::connect}, tick("connecting"), ticks(76)}, "vpnStillTrying(75)", MsgKind::connecting, 0,
       false, 1},
      {"the tunnel comes up", {{Step::connect}, tick("connecting"), tick("connected")}, "connected",
       MsgKind::connected, 0, false, 1},

      // The chain.
      {"attempt 1 brings the tunnel back",
       upThen({exitIs(kCrashed), tick("disconnected"), ticks(5), tick("connecting"),
               tick("connected")}),
       "", MsgKind::none, 1, false, 1},
      {"after 60 s up the chain starts afresh",
       upThen({exitIs(kCrashed), tick("disconnected"), ticks(5), tick("connected"),
               ticks(61)}),
       "", MsgKind::none, 0, false, 1},
      {"a retryable refusal schedules attempt 2 in 15 s",
       upThen({exitIs(kCrashed), startAnswers("helper_no_answer"), tick("disconnected"),
               ticks(5)}),
       "vpnAutoReconnectInWhy(", MsgKind::autoReconnect, 2, true, 1},
      {"a final code ends the chain",
       upThen({exitIs(kCrashed), startAnswers("core_refused"), tick("disconnected"),
               ticks(5)}),
       "vpnAutoReconnectStoppedWhy(", MsgKind::failed, 0, false, 1},
      {"another tunnel is left alone",
       upThen({exitIs(kCrashed), startAnswers("tunnel_occupied"), tick("disconnected"),
               ticks(5)}),
       "vpnAutoReconnectTunnelBusy", MsgKind::other, 0, false, 1},
      {"our own late tunnel is waited for",
       upThen({exitIs(kCrashed), startAnswers("tunnel_occupied_mine"), tick("disconnected"),
               ticks(5)}),
       "vpnAutoReconnectTrying(1, 3)", MsgKind::autoReconnect, 1, true, 1},
      {"three failed attempts give up",
       upThen({exitIs(kCrashed), startAnswers("helper_no_answer"), startAnswers("helper_no_answer"),
               startAnswers("helper_no_answer"), tick("disconnected"), ticks(70)}),
       "vpnAutoReconnectGaveUp", MsgKind::failed, 3, false, 3},
      {"an accepted attempt whose tunnel fails again goes on with the chain",
       upThen({exitIs(kCrashed), tick("disconnected"), ticks(10)}),
       "vpnAutoReconnectInWhy(", MsgKind::autoReconnect, 2, true, 1},
      {"a tunnel stopped elsewhere during an attempt ends the chain",
       upThen({exitIs(kCrashed), tick("disconnected"), ticks(5), exitIs(kUnknownExit),
               tick("connecting"), tick("disconnecting"), tick("disconnected"), ticks(3)}),
       "vpnConnectFailedWhy(vpnConnectFailedGeneric)", MsgKind::failed, 0, false, 1},
      {"switching the setting off while an attempt's start is in flight ends the chain",
       upThen({exitIs(kCrashed), {Step::slowStart, "helper_no_answer"}, tick("disconnected"),
               ticks(6), {Step::autoOff}, ticks(60)}),
       "vpnStartFailedWhy(", MsgKind::other, 0, false, 1},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    for (const Step& step : row.steps) {
      switch (step.kind) {
        case Step::tick:
          tunnel(step.text);
          clock_.advance(1s);
          break;
        case Step::slowTicks:
          runner_->script("status", A::value(step.text).after(4s));
          clock_.advance(std::chrono::seconds(step.n));
          break;
        case Step::ticks:
          clock_.advance(std::chrono::seconds(step.n));
          break;
        case Step::exit:
          runner_->script("lastExit", A::value(step.text));
          break;
        case Step::start:
          runner_->scriptOnce("start", *step.text ? A::error(step.text) : A::value(true));
          break;
        case Step::slowStart:
          runner_->scriptOnce("start", A::error(step.text).after(3s));
          break;
        case Step::stall:
          tunnel(step.text);
          clock_.jump(std::chrono::seconds(step.n));
          break;
        case Step::connect:
          EXPECT_EQ(run(ctl_->connect()), ConnectResult(ConnectStarted{}));
          break;
        case Step::suspend:
          clock_.suspend(std::chrono::seconds(step.n));
          break;
        case Step::autoOff:
          ctl_->setAutoReconnect(false);
          break;
      }
    }
    const QString expected = QString::fromUtf8(row.message);
    EXPECT_TRUE(expected.isEmpty() ? ctl_->message().isEmpty()
                                   : ctl_->message().startsWith(expected))
        << ctl_->message().toStdString();
    EXPECT_EQ(ctl_->msgKind(), row.kind);
    EXPECT_EQ(ctl_->reconnectAttempts(), row.attempts);
    EXPECT_EQ(ctl_->autoReconnectPending(), row.pending);
    EXPECT_EQ(runner_->count("start"), row.starts);
    ctl_->dispose();
    ctl_.reset();
    runner_.reset();
    runner_ = std::make_unique<FakeVpnHost>(engine_);
  }
}

}  // namespace
}  // namespace tarnwick::app
