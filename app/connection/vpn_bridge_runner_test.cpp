// The VPN channel client against the runner's own channel, registered
// in-process with fake services and a scripted helper, so the two sides are
// shown to agree on names, arguments and reply shapes.

#include <gtest/gtest.h>

#include "app/connection/vpn_bridge.h"
#include "app/testing/test_printers.h"
#include "bridge/engine.h"
#include "platform/debug_log.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "runner/vpn_channel/vpn_channel_names.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tarnwick::app {
namespace {

using tarnwick::testing::runTask;

// Fast mode as the runner's status tick sees it.
class FakeFastMode : public runner::FastModePort {
 public:
  runner::FastModeResult fastModeStart(const std::string&, int32_t) override { return {}; }
  runner::FastModeResult fastModeStop(bool) override { return {}; }
  runner::FastModeSnapshot fastModeStatusTick() override { return snapshot; }
  runner::FastModeSnapshot snapshot;
};

// A helper service whose every answer is "running".
class RunningHelper : public runner::HelperTransport {
 public:
  runner::HelperCallResult call(const std::string&, const std::string&, const std::string&,
                                int32_t) override {
    runner::HelperCallResult result;
    result.reach = 0;
    result.reply.ok = true;
    result.reply.status = "running";
    return result;
  }
};

class VpnBridgeRunnerTest : public tarnwick::testing::TempHomeTest {
 protected:
  VpnBridgeRunnerTest() : logScope_(log_) {
    runner::VpnServicePorts ports;
    ports.fastMode = fastMode_;
    EXPECT_TRUE(host_.registerChannels(&engine_.hostMessenger(), &helper_, ports));
  }

  platform::CapturingSink log_;
  platform::ScopedDebugSink logScope_;
  std::shared_ptr<FakeFastMode> fastMode_ = std::make_shared<FakeFastMode>();
  RunningHelper helper_;
  bridge::Engine engine_;
  runner::BridgeChannelHost host_;
  VpnBridge vpn_{engine_.appMessenger()};
};

TEST_F(VpnBridgeRunnerTest, StatusComesFromTheHelperThroughTheRunnersLanes) {
  EXPECT_EQ(runTask(vpn_.status()), "connected");
}

TEST_F(VpnBridgeRunnerTest, TheVersionIsTheRunnersBuiltInOne) {
  const AppVersion version = runTask(vpn_.appVersion());
  EXPECT_EQ(version.code, runner::kBuiltInBuildNumber);
  EXPECT_TRUE(QString::fromUtf8(runner::kBuiltInVersionText.data(),
                                static_cast<qsizetype>(runner::kBuiltInVersionText.size()))
                  .startsWith(version.name));
  EXPECT_FALSE(version.name.isEmpty());
}

TEST_F(VpnBridgeRunnerTest, FastModeStatusReadsTheRunnersSnapshot) {
  fastMode_->snapshot = {true, 36801, true, ""};
  EXPECT_EQ(runTask(vpn_.fastModeStatus()), (FastModeStatus{true, 36801, true, true, ""}));
  fastMode_->snapshot = {false, 0, false, "crashed"};
  EXPECT_EQ(runTask(vpn_.fastModeStatus()), (FastModeStatus{false, 0, false, true, "crashed"}));
  // The same answer again reads the same: the status is asked every second.
  EXPECT_EQ(runTask(vpn_.fastModeStatus()), (FastModeStatus{false, 0, false, true, "crashed"}));
}

TEST_F(VpnBridgeRunnerTest, MethodsTheRunnerLacksTakeTheirErrorDefaults) {
  EXPECT_FALSE(runTask(vpn_.setClockOffsetMs(1200)));
  EXPECT_EQ(runTask(vpn_.lastError()), "");
  EXPECT_EQ(runTask(vpn_.crashLog()), "");
}

TEST_F(VpnBridgeRunnerTest, ARefusedStartCarriesTheRunnersCode) {
  try {
    runTask(vpn_.start(""));
    ADD_FAILURE() << "an empty configuration was accepted";
  } catch (const PlatformCallError& e) {
    EXPECT_EQ(e.code(), "bad_request");
    EXPECT_FALSE(e.message().isEmpty());
  }
  runTask(vpn_.start("{}"));  // the helper accepts
}

}  // namespace
}  // namespace tarnwick::app
