/*
 * Exercises the bridge against a scripted tray host on virtual time, and checks which messages go
 * out, what they carry and what comes back. Pushes are built from a TrayState with defaults, so a
 * test names just the fields it cares about. Most checks count messages per method, because
 * sending too often is as much a failure as not sending. For the other direction, commands are
 * sent through the fake host and the recording callbacks append to done_ in the order they ran.
 */
#include "app/connection/tray_bridge.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/async/current_scheduler.h"
#include "app/testing/fake_tray_host.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/logged_lines.h"
#include "app/testing/store_test_fixture.h"
#include "app/testing/test_printers.h"
#include "bridge/engine.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using bridge::EncodableList;
using bridge::EncodableMap;
using bridge::EncodableValue;

// The defaults form a complete, valid state, so two pushes of TrayState{} carry the same model and
// the second sends none.
struct TrayState {
  bool canConnect = true;
  QStringList nodes = {"HK 01", "JP 02"};
  bool refreshing = false;
  int selected = 0;
  QString status = "connected";
  bool wayFast = true;
};

class TrayBridgeTest : public StoreFixture {
 protected:
  // Returns when push() is done, which includes the replies to labels and model but not the one to
  // the heartbeat. Tests that count beats therefore call settle() first.
  void push(const TrayState& s = {}) {
    clock_.runUntilDone(
        bridge_.push(s.canConnect, s.nodes, s.refreshing, s.selected, s.status, s.wayFast));
  }

  // Callbacks that record what the tray asked for.
  TrayCallbacks recording() {
    TrayCallbacks c;
    c.onConnect = [this]() -> QCoro::Task<> {
      done_.append("connect");
      co_return;
    };
    c.onDisconnect = [this]() -> QCoro::Task<> {
      done_.append("disconnect");
      co_return;
    };
    c.onPickNode = [this](int index) -> QCoro::Task<> {
      done_.append(QString("node %1").arg(index));
      co_return;
    };
    c.onPickWay = [this](bool fast) -> QCoro::Task<> {
      done_.append(fast ? "fast" : "tun");
      co_return;
    };
    return c;
  }

  // settle() lets the spawned work finish, so done_ can be checked right after the call.
  void command(const std::string& method, const EncodableValue& argument = {}) {
    tray_.send(method, argument);
    clock_.settle();
  }

  // Texts here are their own keys, so an expected label shows which text it came from. Tests about
  // languages switch to a real catalogue with setL.
  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  bridge::Engine engine_;
  FakeTrayHost tray_{engine_};
  TrayBridge bridge_{engine_.appMessenger()};
  QStringList done_;
  const int homeScreen_ = 0;  // its address is the owner token
};

// No home screen is attached, so this also shows that push() works without callbacks. The messages
// must leave in this order, and a selection of -1 passes through unchanged.
TEST_F(TrayBridgeTest, APushSendsHeartbeatLabelsAndModel) {
  push({.canConnect = true,
        .nodes = {"HK 01", "香港 02"},
        .refreshing = true,
        .selected = -1,
        .status = "connecting",
        .wayFast = false});
  clock_.settle();
  EXPECT_EQ(tray_.methods(), (std::vector<std::string>{"alive", "labels", "model"}));
  EXPECT_EQ(tray_.lastArgument("alive"), EncodableValue(true));
  EXPECT_EQ(tray_.lastArgument("model"), (EncodableMap{{"canConnect", true},
                                                       {"wayFast", false},
                                                       {"nodes", EncodableList{"HK 01", "香港 02"}},
                                                       {"selected", std::int32_t{-1}},
                                                       {"refreshing", true},
                                                       {"connStatus", "starting"}}));
  // "moreNodes" shows the placeholder at work: the echoed text had 0 as its argument and arrives
  // with {n} in its place.
  EXPECT_EQ(tray_.lastArgument("labels"),
            (EncodableMap{{"showWindow", "trayShowWindow"},
                          {"connect", "trayConnect"},
                          {"disconnect", "disconnect"},
                          {"quit", "trayQuit"},
                          {"wayMenu", "trayWayMenu"},
                          {"wayFast", "homeWayFast"},
                          {"wayTun", "homeWayTun"},
                          {"nodesMenu", "trayNodesMenu"},
                          {"nodesEmpty", "trayNodesEmpty"},
                          {"moreNodes", "trayMoreNodes({n})"},
                          {"stRunning", "connected"},
                          {"stStarting", "vpnStatusConnecting"},
                          {"stStopping", "vpnStatusDisconnecting"},
                          {"stStopped", "vpnStatusDisconnected"},
                          {"stUnknown", "trayStatusUnknown"},
                          {"disconnectFailed", "trayDisconnectFailed"},
                          {"closeHintTitle", "trayCloseHintTitle"},
                          {"closeHintBody", "trayCloseHintBody"}}));
}

TEST_F(TrayBridgeTest, TheHeartbeatGoesAtMostEveryTwoSecondsOfTheWallClock) {
  push();
  // The beats are due by the time since the last one: nothing at 1.5 s, the second at 2.0 s.
  clock_.advance(1500ms);
  push();
  clock_.settle();
  EXPECT_EQ(tray_.count("alive"), 1);
  clock_.advance(500ms);
  push();
  clock_.settle();
  EXPECT_EQ(tray_.count("alive"), 2) << "2.0 s after the last beat";

  // The clock goes back one minute. Waiting for the old time plus 2 s would leave the runner
  // without a beat for over a minute.
  clock_.setWall(clock_.wallMs() - 60'000);
  push();
  clock_.settle();
  EXPECT_EQ(tray_.count("alive"), 3) << "a clock set back beats at once";
  // Four pushes of the same state in one language: the beat's timing has no effect on labels or
  // model.
  EXPECT_EQ(tray_.count("labels"), 1);
  EXPECT_EQ(tray_.count("model"), 1);
}

TEST_F(TrayBridgeTest, LabelsGoAgainOnlyAfterTheLanguageChanged) {
  setL(&lookupAppLoc(AppLocale("zh")));
  push();
  // The second push has the same texts, so its labels key matches and nothing goes out.
  push();
  EXPECT_EQ(tray_.count("labels"), 1);
  EXPECT_EQ(tray_.lastArgument("labels").find("moreNodes")->asString(),
            "还有 {n} 条，请到主界面选");
  setL(&lookupAppLoc(AppLocale("en")));
  push();
  EXPECT_EQ(tray_.count("labels"), 2);
  EXPECT_EQ(tray_.lastArgument("labels").find("moreNodes")->asString(),
            "{n} more — pick in the main window");
  // The language is no part of the model key, so switching it sends labels alone.
  EXPECT_EQ(tray_.count("model"), 1);
}

TEST_F(TrayBridgeTest, OnlyTheFirstSixtyNamesCountAsAChangeOfTheModel) {
  TrayState state;
  state.nodes.clear();
  for (int i = 1; i <= 80; ++i) state.nodes.append(QString("server %1").arg(i));
  push(state);
  // Index 69 is the 70th name, outside the 60 that the key covers, so this rename sends nothing.
  state.nodes[69] = "renamed";
  push(state);
  EXPECT_EQ(tray_.count("model"), 1);
  // Going from 80 to 79 names changes the count in the key, though the first 60 names are the
  // same.
  state.nodes.removeLast();
  push(state);
  EXPECT_EQ(tray_.count("model"), 2);

  // One change for each remaining part of the key. Index 59 is the 60th name, the last one that
  // counts.
  const std::vector<std::function<void(TrayState&)>> changes = {
      [](TrayState& s) { s.canConnect = false; }, [](TrayState& s) { s.wayFast = false; },
      [](TrayState& s) { s.selected = 3; },       [](TrayState& s) { s.status = "disconnecting"; },
      [](TrayState& s) { s.refreshing = true; },  [](TrayState& s) { s.nodes[59] = "x"; },
  };
  // The state is not reset between changes. Every step differs from the push before it in one
  // field, so each must add exactly one model.
  for (const auto& change : changes) {
    const int before = tray_.count("model");
    change(state);
    push(state);
    EXPECT_EQ(tray_.count("model"), before + 1);
  }
}

TEST_F(TrayBridgeTest, StatusWordsAndTheTraysStatus) {
  // "Connected" with a capital letter and the empty string have no word, so both give "".
  const std::pair<const char*, const char*> words[] = {
      {"connected", "running"},      {"disconnected", "stopped"}, {"connecting", "starting"},
      {"disconnecting", "stopping"}, {"Connected", ""},           {"", ""}};
  for (const auto& [status, word] : words) EXPECT_EQ(TrayBridge::statusWord(status), word);

  EXPECT_EQ(TrayBridge::trayStatusFor(true, "disconnected"), "connecting");
  EXPECT_EQ(TrayBridge::trayStatusFor(true, "disconnecting"), "connecting");
  EXPECT_EQ(TrayBridge::trayStatusFor(true, "connected"), "connected");
  EXPECT_EQ(TrayBridge::trayStatusFor(false, "disconnected"), "disconnected");
}

// Runs each kind of answer against each method. A null or a value counts as sent; an error or a
// missing method counts as failed and leads to a second send.
TEST_F(TrayBridgeTest, EveryReplyOfTheRunnerIsReadAsSentOrFailed) {
  struct Row {
    ScriptedAnswer answer;
    bool resent;  // at the next push; each failure is logged
  };
  const Row rows[] = {
      {ScriptedAnswer::value(true), false},
      {ScriptedAnswer::null(), false},
      {ScriptedAnswer::error("broken"), true},
      {ScriptedAnswer::notImplemented(), true},
  };
  int round = 0;
  for (const Row& row : rows) {
    for (const char* method : {"alive", "labels", "model"}) {
      SCOPED_TRACE(method);
      tray_.script(method, row.answer);
      const int sent = tray_.count(method);
      const qsizetype lines = loggedLines().size();
      // A fresh beat, model and language each round, so all go out once.
      clock_.advance(2s);
      setL(round % 2 == 0 ? &lookupAppLoc(AppLocale("zh")) : &lookupAppLoc(AppLocale("en")));
      // The first push after the change sends the scripted method once. The second has the same
      // language and selection, so labels or model go again only if the first attempt failed.
      push({.selected = ++round});
      clock_.advance(2s);
      push({.selected = round});
      clock_.settle();
      const bool beat = std::string(method) == "alive";
      // Beats number 2 whatever the answer, since 2 s pass between the pushes. For labels and
      // model, a failure gives 2 and a success 1.
      EXPECT_EQ(tray_.count(method) - sent, beat || row.resent ? 2 : 1);
      // A failed beat writes no line because its reply is not read. Labels and model write one for
      // each of their two failed sends.
      EXPECT_EQ(loggedLines().size() - lines, !beat && row.resent ? 2 : 0);
      // Restores a working answer, so the next method is tested with the other two succeeding.
      tray_.script(method, ScriptedAnswer::null());
    }
  }
}

TEST_F(TrayBridgeTest, WhatFailedToGoOutIsSentAgainAtTheNextPush) {
  tray_.script("labels", ScriptedAnswer::error("broken", "no tray"));
  tray_.script("model", ScriptedAnswer::notImplemented());
  // Both failures show up in one push: labels that could not be sent do not hold back the model.
  push();
  EXPECT_EQ(loggedLines(), (QStringList{"托盘: 推送译文失败 broken: no tray",
                                        "托盘: 推送状态失败 no method model on bridge/tray"}));
  tray_.script("labels", ScriptedAnswer::null());
  tray_.script("model", ScriptedAnswer::null());
  // The first of these pushes repeats both messages and succeeds; the second finds matching keys.
  // That makes 2 of each in total and no further log lines.
  push();
  push();
  EXPECT_EQ(tray_.count("labels"), 2);
  EXPECT_EQ(tray_.count("model"), 2);
  EXPECT_EQ(loggedLines().size(), 2);
}

TEST_F(TrayBridgeTest, TrayCommandsReachTheAttachedCallbacks) {
  bridge_.attach(&homeScreen_, recording());
  command("trayConnect");
  command("trayPickWay", true);
  command("trayPickWay", false);
  // Indexes are sent once as 32-bit and once as 64-bit integers, and both widths must be accepted.
  command("trayPickNode", std::int32_t{2});
  command("trayPickNode", std::int64_t{3});
  command("trayDisconnect");
  EXPECT_EQ(done_, (QStringList{"connect", "fast", "tun", "node 2", "node 3", "disconnect"}));
  EXPECT_EQ(loggedLines(), (QStringList{"托盘: 用户点了连接", "托盘: 用户选了快速模式",
                                        "托盘: 用户选了虚拟网卡", "托盘: 用户选了第 2 条线路",
                                        "托盘: 用户选了第 3 条线路", "托盘: 用户点了断开"}));
}

// Covers a negative index, text, a floating-point number and a missing argument, then the same for
// the bool, where 1 and "true" are not taken as true. "trayQuit" is not among the commands the
// bridge handles.
TEST_F(TrayBridgeTest, MalformedCommandsDoNothingAndLogNothing) {
  bridge_.attach(&homeScreen_, recording());
  command("trayPickNode", std::int32_t{-1});
  command("trayPickNode", "2");
  command("trayPickNode", 2.0);
  command("trayPickNode");
  command("trayPickWay", std::int32_t{1});
  command("trayPickWay", "true");
  command("trayPickWay");
  command("trayQuit");
  EXPECT_TRUE(done_.isEmpty());
  EXPECT_TRUE(loggedLines().isEmpty());
}

TEST_F(TrayBridgeTest, AfterATrayDisconnectTheModelIsSentAgain) {
  bridge_.attach(&homeScreen_, recording());
  push();
  push();
  EXPECT_EQ(tray_.count("model"), 1);
  // The state is the same before and after, so the third push sends the model only because the
  // command cleared the key.
  command("trayDisconnect");
  push();
  EXPECT_EQ(tray_.count("model"), 2);
}

TEST_F(TrayBridgeTest, TheReplyWaitsForTheCallbackAndAFailureIsLogged) {
  TrayCallbacks callbacks;
  // Waits one second of virtual time before failing, which separates the moment of the call from
  // the moment of the answer.
  callbacks.onConnect = []() -> QCoro::Task<> {
    co_await scheduler().sleep(1s);
    throw std::runtime_error("no nodes");
  };
  bridge_.attach(&homeScreen_, std::move(callbacks));
  std::optional<bridge::MethodReply> reply;
  tray_.channel().invokeMethod("trayConnect", {},
                               [&reply](const bridge::MethodReply& r) { reply = r; });
  clock_.settle();
  // The callback is still asleep, so the runner must not have its answer yet.
  EXPECT_FALSE(reply.has_value());
  clock_.advance(1s);
  ASSERT_TRUE(reply.has_value());
  // The exception does not travel over the channel: the reply is a success, and the log line
  // carries the reason.
  EXPECT_EQ(*reply, bridge::MethodReply::success());
  EXPECT_EQ(loggedLines().last(), "托盘: 处理 trayConnect 出错 no nodes");
}

TEST_F(TrayBridgeTest, OnlyTheAttachedHomeScreenCanDetach) {
  // Holds the same value as homeScreen_, but owners are compared by address, so the two are
  // different screens.
  const int otherScreen = 0;
  bridge_.attach(&homeScreen_, recording());
  push();
  // Must have no effect: the callback below still runs and no "false" beat is sent.
  bridge_.detach(&otherScreen);
  clock_.settle();
  command("trayConnect");
  EXPECT_EQ(done_, QStringList{"connect"});
  EXPECT_EQ(tray_.count("alive"), 1);

  // The second "alive" message is the goodbye, with false as its argument.
  bridge_.detach(&homeScreen_);
  clock_.settle();
  EXPECT_EQ(tray_.count("alive"), 2);
  EXPECT_EQ(tray_.lastArgument("alive"), EncodableValue(false));
  command("trayConnect");
  EXPECT_EQ(done_, QStringList{"connect"}) << "no home screen, no action";

  // No time has passed since the first push. The beat still goes out because detach forgot the
  // last one, while the kept keys hold back labels and model.
  push();
  clock_.settle();
  EXPECT_EQ(tray_.count("alive"), 3) << "the next push beats at once";
  EXPECT_EQ(tray_.count("labels"), 1) << "what was sent is still known";
  EXPECT_EQ(tray_.count("model"), 1);

  // A home screen made later attaches again.
  bridge_.attach(&otherScreen, recording());
  command("trayPickNode", std::int32_t{1});
  EXPECT_EQ(done_, (QStringList{"connect", "node 1"}));
}

}  // namespace
}  // namespace tarnwick::app
