// Switching the connect way and the routing mode, and the TUN way's mode
// sync, against the scripted runner on virtual time.

#include <gtest/gtest.h>

#include "app/async/spawn.h"
#include "app/base/win_prefs.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/connection/win_strings.h"
#include "app/testing/connection_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using A = ScriptedAnswer;

const char* kFastRunning = R"({"running":true,"port":17890,"proxyIsOurs":true})";

class VpnControllerSwitchTest : public ConnectionFixture {
 protected:
  // The way is stored before the controller exists because start() reads it. Nothing is shown as
  // connected on return; a tunnel the runner reports as up is taken over by a later tick.
  VpnController& make(const char* way) {
    run(WinPrefs::setConnectWay(way));
    VpnControllerDeps deps{clock_, vpn_, http_, BrandConfig::fallback()};
    ctl_ = VpnController::create(deps);
    ctl_->setNodes({node("Tokyo", "tokyo.example")}, 0);
    ctl_->start();
    clock_.settle();
    return *ctl_;
  }

  void tunnel(const char* word) { runner_.script("status", A::value(word)); }

  // The home page's connect toggle, counted.
  std::function<QCoro::Task<>()> toggle() {
    // Counts the calls and connects nothing, so toggles_ shows whether setWinWay() decided to
    // reconnect by itself.
    return [this]() -> QCoro::Task<> {
      ++toggles_;
      co_return;
    };
  }

  int toggles_ = 0;
};

// ---- the connect way ----

TEST_F(VpnControllerSwitchTest, AWayThatCannotBeLeftIsKeptWithATextForTheUser) {
  enum class Before { nothing, connectInFlight, fastCoreStays, tunnelStaysUp };
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    Before before;
    std::optional<QString> result;
    bool stopSent;
  };
  // Where a switch is refused, the result is the text for the user; nullopt means there is nothing
  // to say, as for the same way. The connect in flight is refused before anything is sent, the
  // last two after their stop has failed.
  const Case cases[] = {
      {"the same way", "tun", "tun", Before::nothing, std::nullopt, false},
      {"a connect in flight", "tun", "fast", Before::connectInFlight,
       QString("vpnSwitchWayWhileConnecting"), false},
      {"a fast core that will not stop", "fast", "tun", Before::fastCoreStays,
       WinStrings::failure("stop_failed", "held"), true},
      {"a tunnel that stays up", "tun", "fast", Before::tunnelStaysUp, QString("vpnTunNotDownYet"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // runner_ outlives a case, and the cases before may have changed these standing answers.
    for (const char* method : {"status", "start", "fastModeStatus", "fastModeDisable"}) {
      runner_.script(method, FakeVpnHost::idleAnswer(method));
    }
    make(c.from);
    switch (c.before) {
      case Before::nothing:
        break;
      case Before::connectInFlight:
        // An answer that does not come keeps the connect busy for the rest of the case, which is
        // why it is spawned and not run to its end.
        runner_.scriptOnce("start", A::never());
        spawn(ctl_->connect(), "connect");
        clock_.settle();
        ASSERT_TRUE(ctl_->busy());
        break;
      case Before::fastCoreStays:
        // setWinWay() goes by the status it asks for after the stop: as long as that says running,
        // the old way stays and the stop's own code becomes the text.
        runner_.script("fastModeStatus", A::value(kFastRunning));
        runner_.script("fastModeDisable",
                       A::value(R"({"ok":false,"code":"stop_failed","detail":"held"})"));
        clock_.advance(1s);
        break;
      case Before::tunnelStaysUp:
        tunnel("connected");
        clock_.advance(2s);
        break;
    }
    // The two kinds of stop are added up, so one column serves both ways, and compared with a
    // count taken before the switch.
    const int stops = runner_.count("stop") + runner_.count("fastModeDisable");
    EXPECT_EQ(run(ctl_->setWinWay(c.to, toggle())), c.result);
    EXPECT_EQ(ctl_->way(), c.from);
    EXPECT_EQ(run(WinPrefs::getConnectWay()), c.from);
    EXPECT_EQ(toggles_, 0);
    EXPECT_EQ(runner_.count("stop") + runner_.count("fastModeDisable") > stops, c.stopSent);
    ctl_->dispose();
    runner_.calls.clear();
  }
}

TEST_F(VpnControllerSwitchTest, AConnectedTunnelIsTakenDownBeforeTheFastWayReconnects) {
  for (const bool userDisconnectsMeanwhile : {false, true}) {
    SCOPED_TRACE(userDisconnectsMeanwhile);
    tunnel("connected");
    make("tun");
    clock_.advance(2s);
    ASSERT_EQ(ctl_->status(), "connected");
    toggles_ = 0;

    auto switching = ctl_->setWinWay("fast", toggle());
    clock_.advance(1s);
    EXPECT_EQ(runner_.count("stop"), 1);
    EXPECT_EQ(ctl_->way(), "tun") << "not before the tunnel is down";
    // This disconnect moves userDisconnectGen_ past the value setWinWay() remembered. The way
    // still changes once the tunnel is down, but the reconnect is left out.
    if (userDisconnectsMeanwhile) run(ctl_->disconnect());
    tunnel("disconnected");
    EXPECT_EQ(run(std::move(switching)), std::nullopt);

    EXPECT_EQ(ctl_->way(), "fast");
    EXPECT_EQ(run(WinPrefs::getConnectWay()), "fast");
    EXPECT_EQ(ctl_->status(), "disconnected");
    EXPECT_EQ(toggles_, userDisconnectsMeanwhile ? 0 : 1);
    EXPECT_EQ(loggedLines().contains("换路途中用户点了断开,不替他连回去"),
              userDisconnectsMeanwhile);
    ctl_->dispose();
    runner_.calls.clear();
  }
}

// ---- the mode ----

TEST_F(VpnControllerSwitchTest, ModeSyncResendsUntilTheCoreConfirmsAtMostThirteenTimes) {
  struct Case {
    const char* reply;
    int sends;
  };
  // Three tries come first; the third "fail" grants one extra try, and so does each later one
  // until ten are used, 3 + 10 = 13. An "ok" on the first send ends it at 1.
  for (const Case c : {Case{"fail", 13}, Case{"ok", 1}}) {
    SCOPED_TRACE(c.reply);
    make("tun");
    // Disconnected: the mode is only stored, for the next connect.
    run(ctl_->setMode("Global"));
    EXPECT_EQ(run(Store::getMode()), "Global");
    EXPECT_EQ(runner_.count("setMode"), 0);

    // The tick arms the sync when the tunnel comes up.
    runner_.script("setMode", A::value(c.reply));
    tunnel("connected");
    clock_.advance(30s);
    EXPECT_EQ(runner_.count("setMode"), c.sends);
    EXPECT_EQ(runner_.last("setMode")->arguments.find("mode")->asString(), "Global");
    EXPECT_EQ(ctl_->modeSyncTries(), 0);
    EXPECT_TRUE(loggedLines().contains("连接后对齐模式:「Global」"));

    // A user's change that the core refuses is re-sent the same way.
    run(ctl_->setMode("Rule"));
    EXPECT_EQ(ctl_->message(), "vpnSwitchedToMode(homeModeRule)");
    clock_.advance(30s);
    // setMode() sends once by itself. A "fail" arms a new sync of 13, so 14 more and 27 in all; an
    // "ok" arms nothing, so 1 more and 2 in all.
    EXPECT_EQ(runner_.count("setMode"), c.sends + (c.sends == 13 ? 14 : 1));
    EXPECT_EQ(runner_.last("setMode")->arguments.find("mode")->asString(), "Rule");

    // A tunnel that goes down stops the sync.
    if (c.sends == 13) {
      run(ctl_->setMode("Global"));
      EXPECT_EQ(ctl_->modeSyncTries(), 3);
      tunnel("disconnected");
      clock_.advance(1s);
      EXPECT_EQ(ctl_->modeSyncTries(), 0);
    }
    ctl_->dispose();
    runner_.calls.clear();
    tunnel("disconnected");
  }
}

}  // namespace
}  // namespace tarnwick::app
