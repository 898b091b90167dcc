// Server selection while connected, the running snapshot it relies on, the
// custom-rule state and the built-in rule sets, against the scripted runner
// on virtual time.

#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/base/win_prefs.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/net/share_link.h"
#include "app/nodes/kernel_config.h"
#include "app/nodes/rules_r1.h"
#include "app/testing/connection_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using A = ScriptedAnswer;
using Json = nlohmann::ordered_json;

const ProxyNode kTokyo = node("Tokyo", "tokyo.example");
const ProxyNode kOsaka = node("Osaka", "osaka.example");
// Same server as kOsaka under a new name (a refreshed subscription).
const ProxyNode kOsakaRenamed = node("Osaka Bay", "osaka.example");
// Two entries of one server under different names.
const ProxyNode kHk = node("HK", "hk.example");
const ProxyNode kHkBackup = node("HK backup", "hk.example");
// Its name is in no running list, so only the server can match it. Against a running list with
// both kHk and kHkBackup that server fits two tags, and the pick needs a reconnect.
const ProxyNode kHkNew = node("HK new", "hk.example");

// Tags are worked out for the whole list, so pass the list the connection was built from. An index
// past the end gives an empty string, which the case table below reads as needing a reconnect.
QString tagOf(const QList<ProxyNode>& list, int index) {
  return KernelConfig::tagsFor(list).value(index);
}

class VpnControllerSelectTest : public ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    run(WinPrefs::setConnectWay("tun"));
  }

  // Replaces ctl_ and starts it with server 0 selected. settle() lets the loading that start()
  // begins run, but the first tick is still ahead on return, so a connection found running is not
  // yet shown as connected.
  VpnController& make(QList<ProxyNode> list, VpnControllerHooks hooks = {},
                      QString ruleSetAssets = QStringLiteral(":/assets/rulesets/")) {
    VpnControllerDeps deps{clock_, vpn_, http_, BrandConfig::fallback()};
    deps.ruleSetAssets = std::move(ruleSetAssets);
    ctl_ = VpnController::create(deps, std::move(hooks));
    ctl_->setNodes(std::move(list), 0);
    ctl_->start();
    clock_.settle();
    return *ctl_;
  }

  void tunnel(const char* word) { runner_.script("status", A::value(word)); }

  // A TUN connection to server 0 of `list`, up and seen so.
  void connectedWith(QList<ProxyNode> list, VpnControllerHooks hooks = {}) {
    make(std::move(list), std::move(hooks));
    // The connect is accepted while the runner still reports the tunnel down; status() turns to
    // "connected" after a tick has seen the new word. Tests that loop therefore script
    // "disconnected" before they come here again.
    ASSERT_EQ(run(ctl_->connect()), ConnectResult(ConnectStarted{}));
    tunnel("connected");
    clock_.advance(3s);
    ASSERT_EQ(ctl_->status(), "connected");
  }

  std::string lastSwitchTag() const {
    const auto* call = runner_.last("switchNode");
    return call ? call->arguments.find("tag")->asString() : std::string();
  }

};

// ---- picking a server while connected ----

TEST_F(VpnControllerSelectTest, APickIsSwitchedLiveOnlyWhenTheRunningConfigurationHoldsIt) {
  // A pick is an index into `now`, while the connection still knows the tags of `running`. The two
  // lists differ the way a refreshed subscription makes them differ.
  struct Case {
    const char* what;
    QList<ProxyNode> running;  // the list the connection was built from; empty: found at start
    QList<ProxyNode> now;
    int pick;
    QString liveTag;  // empty: needs a reconnect
    const char* why;  // the reconnect's reason in the log
  };
  const QList<ProxyNode> dup = {kTokyo, kHk, kHkBackup};
  // A pick goes live if its own tag in the running list stands for the same server, or if a single
  // running tag has that server. Osaka Bay has Osaka's server, so Osaka's old tag is sent; HK new
  // fits both HK and HK backup, so nothing is sent and the connection is rebuilt.
  const Case cases[] = {
      {"same key, own tag maps to it", dup, dup, 2, tagOf(dup, 2), ""},
      {"same key, new tag, two old tags", dup, {kTokyo, kHkNew}, 1, "", "订阅更新过"},
      {"renamed server",
       {kTokyo, kOsaka},
       {kTokyo, kOsakaRenamed},
       1,
       tagOf({kTokyo, kOsaka}, 1),
       ""},
      {"server not in the running list", {kTokyo}, {kTokyo, kOsaka}, 1, "", "订阅更新过"},
      {"running list unknown", {}, {kTokyo, kOsaka}, 1, "", "不知道连接里是哪份线路"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A snapshot left by the case before would be taken for this connection's, and the last case
    // depends on there being none.
    run(Store::clearRunningSnapshot());
    if (c.running.isEmpty()) {
      // Found running at start, no snapshot stored.
      tunnel("connected");
      make(c.now);
      clock_.advance(2s);
      ASSERT_EQ(ctl_->status(), "connected");
    } else {
      tunnel("disconnected");
      connectedWith(c.running);
      ctl_->setNodes(c.now, 0);
    }
    const bool live = !c.liveTag.isEmpty();
    EXPECT_EQ(ctl_->pickNeedsReconnect(c.pick), !live);
    // Compared as differences, because connectedWith() has already sent a start while the case
    // that found its tunnel running has not.
    const int switches = runner_.count("switchNode");
    const int starts = runner_.count("start");

    // QCoro tasks run at once up to their first wait. Keeping the task instead of running it to
    // its end lets the reconnect branch look at the state while the old tunnel is still up.
    auto picking = ctl_->select(c.pick);
    clock_.settle();
    if (live) {
      run(std::move(picking));
      EXPECT_EQ(runner_.count("switchNode"), switches + 1);
      EXPECT_EQ(lastSwitchTag(), c.liveTag.toStdString());
      EXPECT_EQ(ctl_->message(), "vpnSwitchedToNode(" + c.now[c.pick].name + ")");
      EXPECT_EQ(ctl_->runningSnapshot().selName.value_or(""), c.now[c.pick].name);
      EXPECT_EQ(runner_.count("start"), starts);
    } else {
      EXPECT_TRUE(loggedLines().contains("切节点「" + c.now[c.pick].name +
                                         "」：当前连接里没有这条（" + c.why +
                                         "），重连一次换过去"));
      EXPECT_TRUE(ctl_->reconnecting());
      EXPECT_EQ(runner_.count("stop"), 1);
      tunnel("disconnected");
      run(std::move(picking));
      EXPECT_FALSE(ctl_->reconnecting());
      EXPECT_EQ(runner_.count("switchNode"), switches);
      EXPECT_EQ(runner_.count("start"), starts + 1) << "a fresh configuration";
      EXPECT_EQ(ctl_->runningSnapshot().selName.value_or(""), c.now[c.pick].name);
      // The fingerprint is that of the new list, because the fresh configuration was built from it
      // and not from the first one.
      EXPECT_EQ(ctl_->runningSnapshot().nodesFp, RunningSnapshot::nodesFingerprint(c.now));
    }
    EXPECT_EQ(ctl_->selected(), c.pick);
    ctl_->dispose();
    runner_.calls.clear();
  }
}

TEST_F(VpnControllerSelectTest, AFailedLiveSwitchKeepsTheRunningSelection) {
  connectedWith({kTokyo, kOsaka});
  runner_.script("switchNode", A::error("helper_down", "gone"));
  run(ctl_->select(1));
  EXPECT_EQ(ctl_->message().left(20), "vpnSwitchNodeFailed(");
  EXPECT_TRUE(ctl_->message().contains("err:"));
  EXPECT_EQ(ctl_->runningSnapshot().selName.value_or(""), "Tokyo");
  // Osaka is selected but Tokyo still carries the traffic; runningNodeIfStale() has a value while
  // those two differ.
  EXPECT_EQ(ctl_->runningNodeIfStale().value_or(""), "Tokyo");
}

TEST_F(VpnControllerSelectTest,
       AReconnectForANewServerNeverLeavesTwoConnectionsOrOverridesTheUser) {
  struct Case {
    const char* what;
    bool planBlocked;
    bool userDisconnects;
    bool tunnelGoesDown;
    int stops;
    const char* message;
  };
  // The plan is asked before anything is stopped, so a block costs no stop. With a user disconnect
  // there are two, the reconnect's own and the user's. A tunnel that stays up gets the one stop,
  // and the wait then gives up without a start.
  const Case cases[] = {
      {"plan blocked", true, false, true, 0, "planBlockExpired"},
      {"user disconnects meanwhile", false, true, true, 2, "vpnDisconnected"},
      {"tunnel stays up", false, false, false, 1, "vpnReconnectNotDown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool block = false;  // only for the reconnect, not for the first connect
    VpnControllerHooks hooks;
    // The hook reads the flag by reference, so setting it later changes the answer of a controller
    // that already holds its copy of the hook.
    hooks.planGate = [&block]() -> QCoro::Task<std::optional<PlanStatus>> {
      if (!block) co_return std::nullopt;
      PlanStatus status;
      status.alert = PlanAlert::expired;
      co_return status;
    };
    tunnel("disconnected");
    connectedWith({kTokyo}, hooks);
    ctl_->setNodes({kTokyo, kOsaka}, 0);
    block = c.planBlocked;
    const int starts = runner_.count("start");

    auto picking = ctl_->select(1);
    clock_.settle();
    if (!c.planBlocked) {
      // A second pick while the first one reconnects only says so.
      run(ctl_->select(1));
      EXPECT_EQ(ctl_->message(), "homeSubReconnecting");
    }
    // The user's disconnect has to come before the tunnel goes down, while the pick is still
    // waiting; afterwards the pick could already have gone on to its start.
    if (c.userDisconnects) run(ctl_->disconnect());
    if (c.tunnelGoesDown) tunnel("disconnected");
    run(std::move(picking));
    EXPECT_EQ(runner_.count("stop"), c.stops);
    EXPECT_EQ(runner_.count("start"), starts) << "no second connection";
    EXPECT_EQ(ctl_->message(), c.message);
    EXPECT_FALSE(ctl_->reconnecting());
    ctl_->dispose();
    runner_.calls.clear();
  }
}

TEST_F(VpnControllerSelectTest, FastWayPicksRestartTheCoreAndPicksAreStoredForTheirAccount) {
  run(WinPrefs::setConnectWay("fast"));
  runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})"));
  runner_.script("fastModeStatus", A::value(R"({"running":true,"port":17890,"proxyIsOurs":true})"));
  int noted = -1;
  VpnControllerHooks hooks;
  hooks.noteSelected = [&noted](int index) { noted = index; };
  make({kTokyo, kOsaka}, hooks);
  ASSERT_EQ(run(ctl_->connect()), ConnectResult(ConnectStarted{}));
  ASSERT_EQ(ctl_->status(), "connected");
  // Osaka is in the running list, which on the TUN way would be enough for a live switch; the fast
  // way needs a restart all the same.
  EXPECT_TRUE(ctl_->pickNeedsReconnect(1));

  // The old core stops when asked.
  runner_.scriptOnce("fastModeStatus", A::value(R"({"running":false,"port":0})"));
  run(ctl_->select(1));
  EXPECT_EQ(noted, 1);
  EXPECT_TRUE(ctl_->userPicked());
  EXPECT_EQ(runner_.count("fastModeEnable"), 2) << "one restart";
  EXPECT_EQ(runner_.count("switchNode"), 0);
  EXPECT_EQ(ctl_->message(), "vpnSwitchedToNode(Osaka)");
  EXPECT_EQ(ctl_->runningSnapshot().selName.value_or(""), "Osaka");
  EXPECT_EQ(run(Store::getSelected()), 1);

  // After the account changed, a pick is no longer stored.
  // A controller whose account has since been logged out stores no pick.
  ctl_->dispose();
  make({kTokyo, kOsaka});
  run(Store::clearAccountNodes());
  const qint64 stored = run(Store::getSelected());
  // Picks the index that is not stored, 0 if 1 is stored and otherwise 1, so that a write would
  // show. With false as the second argument the pick does not count as the user's, and
  // userPicked() stays false.
  run(ctl_->select(stored == 1 ? 0 : 1, false));
  EXPECT_FALSE(ctl_->userPicked());
  EXPECT_EQ(run(Store::getSelected()), stored);
}

// ---- the running snapshot ----

TEST_F(VpnControllerSelectTest, TheSnapshotIsStoredOnlyWhileItsAccountIsCurrent) {
  for (const bool accountChanged : {false, true}) {
    SCOPED_TRACE(accountChanged);
    run(Store::clearRunningSnapshot());
    tunnel("disconnected");
    make({kTokyo, kOsaka});
    if (accountChanged) run(Store::clearAccountNodes());
    ASSERT_EQ(run(ctl_->connect()), ConnectResult(ConnectStarted{}));
    tunnel("connected");
    clock_.advance(3s);
    ASSERT_EQ(ctl_->status(), "connected");
    // Clear in both passes: a snapshot turned away for its account counts as dealt with and does
    // not stay pending.
    EXPECT_FALSE(ctl_->snapshotDirty());
    const std::optional<Json> stored = run(Store::getRunningSnapshot());
    if (accountChanged) {
      EXPECT_FALSE(stored.has_value());
    } else {
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(*stored, ctl_->runningSnapshot().toJson());
      EXPECT_EQ((*stored)["selName"], "Tokyo");
    }
    ctl_->dispose();
  }
}

TEST_F(VpnControllerSelectTest, AStoredSnapshotIsAdoptedFieldByFieldUntilAValueOfTheWrongType) {
  struct Case {
    const char* stored;
    RunningSnapshot expected;
  };
  // nodesFp, tagKeys and rulesFp are read before selName and selKey. A number inside tagKeys
  // becomes text, 7 to "7"; a tagKeys that is an array or a rulesFp that is null just leaves that
  // field empty. A number for rulesFp ends the reading: earlier fields are kept, selName and
  // selKey stay unset.
  const Case cases[] = {
      {R"({"nodesFp":"k","tagKeys":{"Tokyo":"k","n":7},"rulesFp":"r","selName":"Tokyo","selKey":"k"})",
       {"k", {{"Tokyo", "k"}, {"n", "7"}}, "r", "Tokyo", "k"}},
      {R"({"nodesFp":"k","tagKeys":[1],"rulesFp":null,"selName":"Tokyo","selKey":"k"})",
       {"k", {}, std::nullopt, "Tokyo", "k"}},
      {R"({"nodesFp":"k","tagKeys":{},"rulesFp":5,"selName":"Tokyo","selKey":"k"})",
       {"k", {}, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"nodesFp":1,"selName":"Tokyo"})", {}},
      {R"([1,2])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    RunningSnapshot snapshot;
    snapshot.adopt(Json::parse(c.stored));
    EXPECT_EQ(snapshot, c.expected);
  }
}

// ---- custom rules ----

TEST_F(VpnControllerSelectTest,
       RulesDifferFromRunningComparesWithTheRulesTheConnectionWasBuiltWith) {
  const QList<ProxyNode> list = {kTokyo, kOsaka};
  const CustomRule rule{RuleKind::domain, QStringLiteral("Example.COM"), RuleAction::direct};
  struct Case {
    const char* what;
    const char* tunnelAtStart;
    bool storedRulesFp;
    bool differsWhenOn;
  };
  const Case cases[] = {
      {"snapshot with a rules fingerprint", "connected", true, true},
      {"snapshot without a rules fingerprint", "connected", false, true},
      {"not connected", "disconnected", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The connection was built with no custom rules, so switching one on is a difference. Without
    // a fingerprint it is also treated as built without rules: on differs, off does not.
    RunningSnapshot running = RunningSnapshot::of(list, 0, {});
    if (!c.storedRulesFp) running.rulesFp.reset();
    // Wipes the rules and the switch saved by the case before. The connect way goes with them,
    // which is why it is stored again.
    writePrefs(Json::object());
    run(WinPrefs::setConnectWay("tun"));
    run(Store::saveRunningSnapshot(running.toJson(), Store::accountEpoch()));
    tunnel(c.tunnelAtStart);
    make(list);
    clock_.advance(2s);

    // Returns what rulesDifferFromRunning() then reports. While disconnected there is no running
    // connection to compare with, so the answer is false even though the rules were saved.
    EXPECT_EQ(run(ctl_->saveCustomRules({rule}, true)), c.differsWhenOn);
    EXPECT_EQ(ctl_->customRules().value(0).value, "example.com") << "sanitised";
    EXPECT_TRUE(run(Store::getCustomRulesOn()));
    EXPECT_EQ(run(CustomRules::load()).size(), 1);
    EXPECT_EQ(ctl_->rulesDifferFromRunning(), c.differsWhenOn);
    // Off again: the rules in effect are those the connection was built with.
    EXPECT_FALSE(run(ctl_->setCustomRulesOn(false)));
    EXPECT_FALSE(run(Store::getCustomRulesOn()));
    EXPECT_EQ(ctl_->customRules().size(), 1) << "kept while off";
    ctl_->dispose();
  }
}

// ---- rule sets ----

TEST_F(VpnControllerSelectTest, RuleSetsAreWrittenInOrderAndAMissingOneStillLetsConnectsGoOn) {
  QTemporaryDir partial;
  ASSERT_TRUE(partial.isValid());
  const QStringList names = RulesR1::ruleSetFiles();
  ASSERT_EQ(names.size(), 9);
  // Copies two of the nine files, the first in writing order, so the write comes to a missing one
  // at the third.
  for (const QString& name : names.mid(0, 2)) {
    ASSERT_TRUE(QFile::copy(":/assets/rulesets/" + name, partial.filePath(name)));
  }
  struct Case {
    const char* what;
    QString assets;
    const char* runnerDir;
    int writes;
    QString dir;
    QString logStart;
  };
  // An empty folder name from the runner does not stop the writes, so nine are sent, but
  // ruleSetDir() stays empty. A missing asset ends the writing: two go out, the third cannot be
  // read, and ruleSetDir() is empty again.
  const Case cases[] = {
      {"all assets", ":/assets/rulesets/", FakeVpnHost::kRuleSetDir, 9, FakeVpnHost::kRuleSetDir,
       "分流数据: 落盘耗时 "},
      {"no folder from the runner", ":/assets/rulesets/", "", 9, "",
       "分流数据:拿不到规则集目录 —— 这次不带国内直连规则(全部走机场)"},
      {"an asset missing", partial.path() + "/", FakeVpnHost::kRuleSetDir, 2, "",
       "分流数据没能落盘:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runner_.script("rulesetDir", A::value(c.runnerDir));
    make({kTokyo}, {}, c.assets);
    std::vector<std::string> written;
    for (const auto& call : runner_.calls) {
      if (call.method != "writeRuleSet") continue;
      const std::string name = call.arguments.find("name")->asString();
      written.push_back(name);
      QFile asset(":/assets/rulesets/" + QString::fromStdString(name));
      ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
      const QByteArray bytes = asset.readAll();
      const auto& sent = call.arguments.find("bytes")->asBytes();
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(sent.data()), sent.size()), bytes);
    }
    std::vector<std::string> expected;
    for (const QString& name : names.mid(0, c.writes)) expected.push_back(name.toStdString());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(ctl_->ruleSetDir(), c.dir);
    const QStringList lines = loggedLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&c](const QString& line) { return line.startsWith(c.logStart); }));
    // Without the folder the connection still starts.
    EXPECT_EQ(run(ctl_->connect()), ConnectResult(ConnectStarted{}));
    EXPECT_EQ(runner_.count("start"), 1);
    ctl_->dispose();
    runner_.calls.clear();
  }
}

}  // namespace
}  // namespace tarnwick::app
