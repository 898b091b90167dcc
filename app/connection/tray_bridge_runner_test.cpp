// The tray channel client against the runner's own "bridge/tray" host and a
// tray object on a recorded desktop, registered in-process, so the two
// sides are shown to agree on the labels, the model and the commands.

#include <gtest/gtest.h>

#include <memory>

#include "app/connection/tray_bridge.h"
#include "app/l10n/app_loc.h"
#include "app/testing/store_test_fixture.h"
#include "bridge/engine.h"
#include "platform/debug_log.h"
#include "runner/tray/tray_channel_host.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "testing/fake_tray_desktop.h"

namespace tarnwick::app {
namespace {

// Joins both real sides through one engine: bridge_ speaks on the application's messenger, while
// channels_ registers the runner's host on the other. Commands and state thus cross the channel
// instead of being handed over directly.
class TrayBridgeRunnerTest : public StoreFixture {
 protected:
  TrayBridgeRunnerTest() : logScope_(log_) {
    // The runner's labels live outside the fixture, so they are set to Chinese here and again in
    // the destructor. A test's language then does not carry over into the next one.
    runner::MergeTrayLabels(runner::DefaultTrayLabelsFor("zh"));
    runner::VpnServicePorts ports;
    ports.tray = host_;
    EXPECT_TRUE(channels_.registerChannels(&engine_.hostMessenger(), nullptr, ports));
    runner::TrayCallbacks callbacks;
    callbacks.isAppAlive = [this] { return host_->isAppAlive(); };
    // A menu pick goes back through the host as a channel call, so the bridge's own argument
    // checks take part in the test.
    callbacks.askAppPickNode = [this](int index) {
      host_->invokeTrayMethodInt(runner::kTrayPickNodeCommand, index);
    };
    tray_.createTrayIcon(callbacks);
    host_->setTrayForChannels(&tray_);

    TrayCallbacks app;
    app.onPickNode = [this](int index) -> QCoro::Task<> {
      picked_.append(index);
      co_return;
    };
    bridge_.attach(&homeScreen_, app);
  }
  ~TrayBridgeRunnerTest() override {
    runner::MergeTrayLabels(runner::DefaultTrayLabelsFor("zh"));
  }

  void push(const QStringList& nodes, int selected, const QString& status) {
    // The push does not wait for the heartbeat's reply, so settle() afterwards lets the remaining
    // messages arrive.
    clock_.runUntilDone(bridge_.push(true, nodes, false, selected, status, false));
    clock_.settle();
  }

  platform::CapturingSink log_;
  platform::ScopedDebugSink logScope_;
  bridge::Engine engine_;
  runner::BridgeChannelHost channels_;
  // The host's own clock, separate from clock_. No test moves it, so a beat cannot grow old while
  // a test runs.
  std::int64_t now_ = 5'000'000;
  std::shared_ptr<runner::TrayChannelHost> host_ =
      std::make_shared<runner::TrayChannelHost>([this] { return now_; });
  tarnwick::testing::FakeTrayDesktop desktop_;
  runner::TrayIcon tray_{desktop_};
  // Declared after engine_, so it is destroyed before the engine whose messenger it uses.
  TrayBridge bridge_{engine_.appMessenger()};
  QList<int> picked_;
  const int homeScreen_ = 0;
};

// The expected values are the runner's built-in labels. A text changed on one side alone,
// including the "{n}" placeholder, makes this fail.
TEST_F(TrayBridgeRunnerTest, LabelsInTwoLanguagesReachTheTray) {
  setL(&lookupAppLoc(AppLocale("en")));
  push({"HK 01"}, 0, "connected");
  EXPECT_EQ(runner::CurrentTrayLabels(), runner::DefaultTrayLabelsFor("en"));
  setL(&lookupAppLoc(AppLocale("ja")));
  push({"HK 01"}, 0, "connected");
  EXPECT_EQ(runner::CurrentTrayLabels(), runner::DefaultTrayLabelsFor("ja"));
}

TEST_F(TrayBridgeRunnerTest, TheModelDrivesTheMenuAndAServerPickReachesTheApplication) {
  setL(&lookupAppLoc(AppLocale("en")));
  // The name with "&" checks that the plan holds names exactly as they were sent.
  push({"HK 01", "JP & KR 02", "US 03"}, 1, "connected");
  EXPECT_TRUE(host_->isAppAlive());
  EXPECT_EQ(tray_.kind(), runner::TrayStatusKind::kRunning);
  const runner::TrayMenuPlan plan = tray_.planTrayMenu();
  EXPECT_EQ(plan.nodeNames, (std::vector<std::u16string>{u"HK 01", u"JP & KR 02", u"US 03"}));
  EXPECT_EQ(plan.selected, 1);
  EXPECT_TRUE(plan.connectVisible);
  EXPECT_EQ(desktop_.tooltips.back(), runner::BuildTrayTooltip(u"Connected", u""));

  // Offset 2 from the first server's menu command is list index 2, the third server, and that
  // index must reach the callback.
  tray_.onMenuCommand(runner::kTrayMenuFirstNode + 2);
  clock_.settle();
  EXPECT_EQ(picked_, QList<int>{2});
}

}  // namespace
}  // namespace tarnwick::app
