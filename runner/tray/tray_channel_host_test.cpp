/*
 * Drives the host through a real pair of channels on one engine: the application's end sends calls
 * and records the commands that come back, the host's end hands its calls to the host under test.
 * Replies and commands arrive only while the Qt event loop is turned, so the tests pump it
 * themselves. Time is a plain number that a test moves by hand, and the tray sits on a fake
 * desktop.
 */
#include "runner/tray/tray_channel_host.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/channel_names.h"
#include "bridge/engine.h"
#include "testing/fake_tray_desktop.h"
#include "testing/temp_home.h"

namespace tarnwick::runner {
namespace {

using bridge::EncodableList;
using bridge::EncodableMap;
using bridge::EncodableValue;
using bridge::MethodReply;

class TrayChannelHostTest : public tarnwick::testing::TempHomeTest {
 protected:
  TrayChannelHostTest() {
    // The labels are shared by the whole process, so the test starts from a known set and the
    // destructor puts the same set back for whichever test runs next.
    MergeTrayLabels(DefaultTrayLabelsFor("zh"));
    hostChannel_.setMethodCallHandler(
        [this](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
          host_.handleTrayCall(call, std::move(result));
        });
    host_.attachTrayChannel(hostChannel_);
    appChannel_.setMethodCallHandler(
        [this](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
          commands_.push_back(call);
          result->success();
        });
  }
  ~TrayChannelHostTest() override { MergeTrayLabels(DefaultTrayLabelsFor("zh")); }

  // Sends from the application's end and turns the event loop until the reply is in. After 1000
  // turns without one it returns noHandler, so a lost reply fails the caller's expectation instead
  // of hanging the test.
  MethodReply call(const std::string& method, const EncodableValue& argument = {}) {
    std::optional<MethodReply> reply;
    appChannel_.invokeMethod(method, argument, [&](const MethodReply& r) { reply = r; });
    for (int i = 0; i < 1000 && !reply; ++i) QCoreApplication::processEvents();
    return reply.value_or(MethodReply::noHandler());
  }

  // Kept out of the constructor so that a test can also run the host with no tray set, as the
  // heartbeat test does.
  void withTray() {
    tray_.createTrayIcon({});
    host_.setTrayForChannels(&tray_);
  }

  // Far from 0, which the host reads as "no beat", and large enough to be turned back by a minute
  // without reaching it.
  std::int64_t now_ = 1'000'000;
  bridge::Engine engine_;
  bridge::MethodChannel hostChannel_{engine_.hostMessenger(), bridge::kTrayChannel};
  bridge::MethodChannel appChannel_{engine_.appMessenger(), bridge::kTrayChannel};
  // Reads `now_` through `this` at each call, so a change to the number is seen by the host at
  // once.
  TrayChannelHost host_{[this] { return now_; }};
  tarnwick::testing::FakeTrayDesktop desktop_;
  TrayIcon tray_{desktop_};
  std::vector<bridge::MethodCall> commands_;
};

TEST_F(TrayChannelHostTest, TheHeartbeatLastsSixSecondsOnItsClock) {
  EXPECT_FALSE(host_.isAppAlive());  // no beat yet
  EXPECT_EQ(call("alive").kind, MethodReply::Kind::kSuccess);
  // Exactly at the limit, 1,006,000 against a beat at 1,000,000, still counts; the next
  // millisecond does not.
  now_ += 6000;
  EXPECT_TRUE(host_.isAppAlive());
  now_ += 1;
  EXPECT_FALSE(host_.isAppAlive());

  call("alive", true);
  // The beat was taken at 1,006,001 and the clock now reads 946,001, so the host takes its "now
  // before beat" branch.
  now_ -= 60'000;  // a beat that lies ahead of the clock
  EXPECT_TRUE(host_.isAppAlive());
  call("alive", false);
  EXPECT_FALSE(host_.isAppAlive());
  call("alive", "yes");  // anything but false is a beat
  EXPECT_TRUE(host_.isAppAlive());

  call("alive", false);
  call("model");  // a model is a beat too, also without a tray
  EXPECT_TRUE(host_.isAppAlive());
}

TEST_F(TrayChannelHostTest, AModelTakesOnlyValuesOfTheirTypes) {
  withTray();
  EncodableMap model;
  model[EncodableValue("canConnect")] = EncodableValue(true);
  model[EncodableValue("wayFast")] = EncodableValue(true);
  // The 7 is not text and is left out, so the menu gets three nodes out of four entries.
  model[EncodableValue("nodes")] =
      EncodableValue(EncodableList{EncodableValue("a"), EncodableValue(std::int32_t{7}),
                                   EncodableValue("b"), EncodableValue("c")});
  model[EncodableValue("selected")] = EncodableValue(std::int32_t{2});
  model[EncodableValue("connStatus")] = EncodableValue("running");
  model[EncodableValue("refreshing")] = EncodableValue(true);
  EXPECT_EQ(call("model", EncodableValue(model)).kind, MethodReply::Kind::kSuccess);

  TrayMenuPlan plan = tray_.planTrayMenu();
  EXPECT_EQ(plan.nodeNames, (std::vector<std::u16string>{u"a", u"b", u"c"}));
  // The index counts in the shortened list: 2 is "c", not the "b" that stood third in what was
  // sent.
  EXPECT_EQ(plan.selected, 2);
  EXPECT_TRUE(plan.connectVisible);
  EXPECT_TRUE(plan.wayFastChecked);
  // The model says it is refreshing, which turns the choice of servers off.
  EXPECT_FALSE(plan.nodesEnabled);
  EXPECT_EQ(tray_.kind(), TrayStatusKind::kRunning);

  // A 64-bit index and values of the wrong kind fall back to the defaults.
  model[EncodableValue("selected")] = EncodableValue(std::int64_t{1});
  // The word "true" is text, not a bool, so it must not switch Connect on.
  model[EncodableValue("canConnect")] = EncodableValue("true");
  model[EncodableValue("refreshing")] = EncodableValue(std::int32_t{1});
  call("model", EncodableValue(model));
  plan = tray_.planTrayMenu();
  // The 64-bit 1 is refused although it would fit; -1 is the model's "nothing selected".
  EXPECT_EQ(plan.selected, -1);
  EXPECT_FALSE(plan.connectVisible);
  // The integer 1 does not pass for true, so the model is not refreshing and the servers can be
  // chosen again.
  EXPECT_TRUE(plan.nodesEnabled);

  // No map at all: the defaults, and the status stays as it was.
  call("model", EncodableValue("nonsense"));
  plan = tray_.planTrayMenu();
  EXPECT_TRUE(plan.nodeNames.empty());
  EXPECT_FALSE(plan.wayFastChecked);
  EXPECT_EQ(tray_.kind(), TrayStatusKind::kRunning);
  EXPECT_TRUE(host_.isAppAlive());
}

TEST_F(TrayChannelHostTest, LabelsMergeIntoTheCurrentSetAndRewriteTheCache) {
  const TrayLabels zh = DefaultTrayLabelsFor("zh");
  EncodableMap labels;
  labels[EncodableValue("quit")] = EncodableValue("Beenden");
  // An empty text and, below it, a number both leave the current label standing.
  labels[EncodableValue("connect")] = EncodableValue("");
  labels[EncodableValue("wayTun")] = EncodableValue(std::int32_t{3});
  // Keys are matched with their case, so this one does not compete with "quit" above.
  labels[EncodableValue("Quit")] = EncodableValue("ignored");
  EXPECT_EQ(call("labels", EncodableValue(labels)).kind, MethodReply::Kind::kSuccess);
  EXPECT_EQ(TrayLabelText(TrayLabel::kQuit), u"Beenden");
  EXPECT_EQ(TrayLabelText(TrayLabel::kConnect), zh[TrayLabel::kConnect]);
  EXPECT_EQ(TrayLabelText(TrayLabel::kWayTun), zh[TrayLabel::kWayTun]);

  const auto cache = [] {
    std::ifstream in(TrayLabelsPath(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  // The file holds the whole merged set, not just the labels that were sent.
  EXPECT_EQ(cache(), SerializeTrayLabels(CurrentTrayLabels()));

  // With the old file gone, the last check can pass only if the call wrote a new one, even though
  // no label changed.
  std::remove(TrayLabelsPath().c_str());
  const TrayLabels before = CurrentTrayLabels();
  EXPECT_EQ(call("labels", EncodableValue("not a map")).kind, MethodReply::Kind::kSuccess);
  EXPECT_EQ(CurrentTrayLabels(), before);
  EXPECT_EQ(cache(), SerializeTrayLabels(before));
}

TEST_F(TrayChannelHostTest, OtherMethodsAreNotImplemented) {
  // Names are matched exactly, and a command that the host itself sends is not one it accepts.
  for (const char* method : {"Labels", "trayConnect", ""}) {
    EXPECT_EQ(call(method).kind, MethodReply::Kind::kNotImplemented) << method;
  }
}

TEST_F(TrayChannelHostTest, CommandsReachTheApplicationWithTheirArguments) {
  host_.invokeTrayMethod(kTrayConnectCommand);
  host_.invokeTrayMethodBool(kTrayPickWayCommand, false);
  host_.invokeTrayMethodInt(kTrayPickNodeCommand, 39);
  // An empty name is dropped before it reaches the channel, which is why four calls leave three
  // commands to wait for.
  host_.invokeTrayMethod("");
  for (int i = 0; i < 100 && commands_.size() < 3; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(commands_.size(), 3u);
  EXPECT_EQ(commands_[0], bridge::MethodCall("trayConnect"));
  EXPECT_EQ(commands_[1], bridge::MethodCall("trayPickWay", EncodableValue(false)));
  EXPECT_EQ(commands_[2], bridge::MethodCall("trayPickNode", EncodableValue(std::int32_t{39})));

  // There is nothing to expect here: the test passes if the call returns without touching the null
  // channel.
  TrayChannelHost unattached([] { return std::int64_t{1}; });
  unattached.invokeTrayMethod(kTrayConnectCommand);  // no channel yet: dropped
}

}  // namespace
}  // namespace tarnwick::runner
