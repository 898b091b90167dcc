// The connection controller end to end in the TUN way: the runner's own
// "bridge/vpn" channel in-process, its helper client over a local socket,
// and the helper stand-in playing a tunnel that comes up, drops with a
// crashed core and comes back after auto-reconnect started it again.
//
// The controller runs on virtual time; the runner and the helper answer
// from their own threads, so every virtual second is followed by a short
// real pause in which their replies arrive.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <thread>

#include "app/base/win_prefs.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/logged_lines.h"
#include "app/testing/store_test_fixture.h"
#include "bridge/engine.h"
#include "peers/helper/fake_service_query.h"
#include "peers/helper/helper_peer.h"
#include "runner/helper/helper_transport_adapter.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "testing/fake_http_transport.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

runner::HelperPipeOptions pipeOptions(const std::string& socketPath) {
  runner::HelperPipeOptions options;
  options.endpoint = socketPath;
  options.serviceName = "TarnwickHelper";
  options.serviceQuery = std::make_shared<peers::FakeServiceQuery>();
  options.budgets = {300, 200, 2000, 300};
  options.expectedServerUid = static_cast<uint32_t>(::getuid());
  return options;
}

int countOf(const std::vector<std::string>& requests, const std::string& cmd) {
  int n = 0;
  for (const std::string& r : requests) {
    n += r.find("\"cmd\":\"" + cmd + "\"") != std::string::npos ? 1 : 0;
  }
  return n;
}

class VpnControllerTunRunnerTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    run(WinPrefs::setConnectWay("tun"));
    ASSERT_TRUE(host_->registerChannels(&engine_.hostMessenger(), &adapter_, {}));
  }

  void TearDown() override {
    if (ctl_) ctl_->dispose();
    ctl_.reset();
    host_.reset();  // before the helper client goes
    adapter_.shutdownHelperClient();
    StoreFixture::TearDown();
  }

  // Lets the runner's threads answer what the last virtual second asked.
  static void letTheRunnerAnswer() {
    QElapsedTimer real;
    real.start();
    while (real.elapsed() < 30) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(1ms);
    }
  }

  // A virtual second at a time until `done` holds, for at most `limit`.
  bool driveUntil(const std::function<bool()>& done, int limitSeconds = 90) {
    for (int s = 0; s < limitSeconds && !done(); ++s) {
      clock_.advance(1s);
      letTheRunnerAnswer();
    }
    return done();
  }

  KeyEchoCatalogue echo_{KeyEchoCatalogue::en};
  peers::HelperPeer peer_;
  runner::HelperTransportAdapter adapter_{pipeOptions(peer_.socketPath())};
  bridge::Engine engine_;
  std::unique_ptr<runner::BridgeChannelHost> host_ = std::make_unique<runner::BridgeChannelHost>();
  VpnBridge vpn_{engine_.appMessenger()};
  FakeHttpTransport http_;
  std::shared_ptr<VpnController> ctl_;
};

TEST_F(VpnControllerTunRunnerTest, ATunnelThatCrashesIsStartedAgainAndComesBack) {
  using peers::TunnelPhase;
  // The first tunnel comes up, then its core crashes; the second one stays.
  peer_.scriptTunnel({TunnelPhase{"starting", 2},
                      TunnelPhase{"running", 4},
                      TunnelPhase{"stopped", 1, "core_crashed", "exit status 2"}});
  peer_.scriptTunnel({TunnelPhase{"starting", 1}, TunnelPhase{"running", 1}});

  ctl_ = VpnController::create({clock_, vpn_, http_, BrandConfig::fallback()});
  ctl_->setNodes({ProxyNode{"Tokyo", "trojan://pw@tokyo.example:443#Tokyo"}}, 0);
  ctl_->start();
  ASSERT_TRUE(driveUntil([&] { return ctl_->way() == "tun"; }, 5));

  auto connecting = ctl_->connect();
  ASSERT_TRUE(driveUntil([&] { return connecting.isReady(); }, 10));
  EXPECT_EQ(run(std::move(connecting)), ConnectResult(ConnectStarted{}));
  ASSERT_TRUE(driveUntil([&] { return ctl_->status() == "connected"; }));
  EXPECT_NE(ctl_->msgKind(), MsgKind::failed);

  // The crash is seen, its cause read back through "lastExit", and the
  // first attempt scheduled.
  ASSERT_TRUE(driveUntil([&] { return ctl_->msgKind() == MsgKind::autoReconnect; }));
  EXPECT_EQ(ctl_->status(), "disconnected");
  EXPECT_TRUE(ctl_->message().startsWith("vpnAutoReconnectInWhy(")) << ctl_->message().toStdString();
  EXPECT_TRUE(loggedLines().contains("连接已中断:内核退出 core_crashed"));
  EXPECT_EQ(ctl_->reconnectAttempts(), 1);

  // The attempt starts the tunnel again, and this time it stays up.
  ASSERT_TRUE(driveUntil([&] { return countOf(peer_.requests(), "start") == 2; }, 10));
  ASSERT_TRUE(driveUntil([&] { return ctl_->status() == "connected"; }));
  EXPECT_TRUE(loggedLines().contains("自动重连:第 1 次,开始"));
  EXPECT_FALSE(ctl_->autoReconnectPending());

  // A user's stop is no drop: nothing is started again.
  auto stopping = ctl_->disconnect();
  ASSERT_TRUE(driveUntil([&] { return stopping.isReady(); }, 10));
  ASSERT_TRUE(driveUntil([&] { return ctl_->status() == "disconnected"; }));
  driveUntil([] { return false; }, 20);
  EXPECT_EQ(countOf(peer_.requests(), "start"), 2);
  EXPECT_EQ(countOf(peer_.requests(), "stop"), 1);
  EXPECT_EQ(ctl_->reconnectAttempts(), 0);
  EXPECT_EQ(ctl_->message(), "vpnDisconnected");
}

}  // namespace
}  // namespace tarnwick::app
