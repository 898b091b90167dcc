// The controller with its node list, plan gate and heartbeat against the
// stand-in panel on loopback: the real transport, gateway, account refresh
// and subscription download, on the real clock.

#include "app/connection/connection_parts.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "app/base/diag_log.h"
#include "app/base/secret_store.h"
#include "app/base/store.h"
#include "app/connection/vpn_bridge.h"
#include "app/net/clock_check.h"
#include "app/net/clock_skew.h"
#include "app/net/http_transport.h"
#include "app/nodes/subscription_keys.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/portal_api.h"
#include "app/panel/subscription_refresh.h"
#include "app/testing/fake_vpn_host.h"
#include "app/testing/logged_lines.h"
#include "bridge/engine.h"
#include "peers/panel/panel_subscriptions.h"
#include "peers/panel/portal_panel.h"
#include "testing/fake_secret_host.h"
#include "testing/temp_home.h"

namespace tarnwick::app {
namespace {

using peers::PanelSubscriptions;

// Drives the parts over real HTTP against a panel on this machine. server_ answers, portal_ holds
// the account the panel reports and subs_ the server lines it hands out, so a test changes those
// two and then checks what the parts make of it.
class ConnectionPartsPanelTest : public tarnwick::testing::TempHomeTest {
 protected:
  // The stores, caches and clock skew reset here are process-wide, so values left by an earlier
  // test would otherwise decide this one.
  void SetUp() override {
    Store::reload();
    DiagLog::resetForTest();
    DiagLog::setTestMode(true);
    resetClockSkewForTesting();
    SubscriptionRefresh::resetForTest();
    SubscriptionKeys::resetForTest();
    // Hands over the address of a fixture member, which is why TearDown resets the keys while
    // secrets_ still exists.
    SubscriptionKeys::install(&secrets_);
    PortalApi::setPrefix(QStringLiteral("api/web"));
    // The gateway bases and clock sources below are built from httpUrl(), so the server has to
    // listen first. A failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(server_.listenHttp());
    portal_ = peers::installPortalRoutes(server_);
    subs_ = std::make_unique<PanelSubscriptions>(server_);
    subs_->joinPortal(portal_);
    // The part after # is the server's name, which nodeNames() reads back as A, B and C.
    subs_->setLines({QStringLiteral("trojan://pw@a.example:443#A"),
                     QStringLiteral("vless://id@b.example:443#B"),
                     QStringLiteral("ss://YWVzLTEyOC1nY206cHc@c.example:8388#C")});
    AirportGateway::instance().setBases({server_.httpUrl()});
    // The clock is measured against the panel, never outside this machine.
    ClockCheck::setSourcesForTesting(
        {server_.httpUrl() + "/time-a", server_.httpUrl() + "/time-b"});
  }
  void TearDown() override {
    // The controller is empty when SetUp or the test stopped before create(). It is disposed of
    // first, while the state it works with is still in place.
    if (parts_.controller) parts_.controller->dispose();
    ClockCheck::setSourcesForTesting({});
    SubscriptionKeys::resetForTest();
    SubscriptionRefresh::resetForTest();
    resetClockSkewForTesting();
    DiagLog::setTestMode(std::nullopt);
    Store::reload();
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    // Spins an event loop until the task ends, so the sockets and timers the task waits for keep
    // working meanwhile.
    return QCoro::waitFor(std::move(task));
  }

  // The sign-in form, as the sign-in screen sends it.
  QString signIn() {
    const StatusBody reply = run(AirportGateway::instance().request(
        PortalApi::signin(),
        {{QStringLiteral("Content-Type"), QLatin1String(PortalApi::kFormContentType)}},
        {.method = QStringLiteral("POST"),
         .body =
             PortalApi::formBody({{"email", portal_->email}, {"password", portal_->password}})}));
    // Does not stop on failure: a reply that is not JSON then makes the parse below throw, which
    // also fails the test.
    EXPECT_EQ(reply.status, 200);
    const auto json = nlohmann::ordered_json::parse(reply.body.toStdString());
    return QString::fromStdString(json["data"]["token"].get<std::string>());
  }

  QStringList nodeNames() const {
    QStringList out;
    for (const ProxyNode& n : parts_.controller->nodes()) out.append(n.name);
    return out;
  }

  // Declared first because the hosts, the secret store and the bridge below are built on it.
  // Members are destroyed in reverse, so parts_ goes first and the engine outlives its users.
  bridge::Engine engine_;
  FakeSecretHost secretHost_{engine_, FakeSecretHost::Mode::answers};
  SecretStore secrets_{engine_.appMessenger()};
  FakeVpnHost runner_{engine_};
  VpnBridge vpn_{engine_.appMessenger()};
  peers::PanelServer server_;
  std::shared_ptr<peers::PortalPanel> portal_;
  std::unique_ptr<PanelSubscriptions> subs_;
  ConnectionParts parts_;
};

TEST_F(ConnectionPartsPanelTest, SignInLoadTheServersFollowTheAccountAndRefuseAnExhaustedPlan) {
  run(Store::saveAuth(signIn(), portal_->email));
  BrandConfig brand = BrandConfig::fallback();
  brand.apiBaseUrls = {server_.httpUrl()};
  // The controller is never started here, so no tick or timed heartbeat runs: each load and beat
  // below is a call the test waits for.
  parts_ = ConnectionParts::create({scheduler(), vpn_, httpTransport(), brand});
  NodeList& nodes = *parts_.nodes;

  // The first load fetches the missing account record, then the plain list.
  EXPECT_TRUE(run(nodes.loadNodes()));
  EXPECT_EQ(nodeNames(), QStringList({"A", "B", "C"}));
  EXPECT_EQ(nodes.nodeError(), NodeError::none);
  EXPECT_TRUE(loggedLines().contains("会话缺失,已用 getSubscribe 补回"));
  // Stops the test here when there is no status, since the next line dereferences it.
  ASSERT_TRUE(parts_.plan->planStatus());
  EXPECT_EQ(parts_.plan->planStatus()->alert, PlanAlert::none);

  // The same list, now sent encrypted under the account's key.
  subs_->issueKey();
  subs_->setEncryption(true);
  const SubUpdateResult update = run(nodes.refreshSubscriptionNodes());
  EXPECT_EQ(update.kind, SubUpdateKind::unchanged);
  EXPECT_EQ(update.count, 3);
  // The list reads the same either way, so the request's X-IV header is what shows that the
  // encrypted download was used.
  EXPECT_FALSE(subs_->downloadRequests().last().header("X-IV").isEmpty());

  // The heartbeat learns of a new subscription address and reloads.
  portal_->subscriptionToken = QStringLiteral("rotatedSubscriptionToken0123");
  subs_->setLines({QStringLiteral("trojan://pw@d.example:443#D"),
                   QStringLiteral("trojan://pw@e.example:443#E")});
  // No node refresh is called here: D and E can only arrive through the beat noticing the new
  // token.
  run(parts_.heartbeat->refreshAliveIp());
  EXPECT_TRUE(loggedLines().contains("心跳: 订阅地址变了,顺手把线路也拉一遍"));
  EXPECT_EQ(nodeNames(), QStringList({"D", "E"}));
  // Checks the stored list as well as the controller's, so the new servers are saved and not just
  // shown.
  EXPECT_EQ(run(Store::getNodes()).size(), 2);
  EXPECT_TRUE(run(Store::getSub()).contains("rotatedSubscriptionToken0123"));

  // The traffic runs out: the next beat sees it, and a connect is refused
  // after the gate asked the panel once more.
  portal_->subscription["u"] = portal_->subscription["transfer_enable"];
  portal_->subscription["d"] = 0;
  run(parts_.heartbeat->refreshAliveIp());
  ASSERT_TRUE(parts_.plan->planStatus()->blocked());
  // Counted after the beat, so the one extra request found below belongs to connect().
  const auto refreshesBefore = server_.requests(PortalApi::subscription()).size();
  const ConnectResult result = run(parts_.controller->connect());
  ASSERT_TRUE(std::holds_alternative<ConnectPlanBlocked>(result));
  EXPECT_EQ(std::get<ConnectPlanBlocked>(result).status.alert, PlanAlert::trafficExhausted);
  EXPECT_EQ(server_.requests(PortalApi::subscription()).size(), refreshesBefore + 1);
  // The refusal comes before the runner is asked to start anything.
  EXPECT_EQ(runner_.count("fastModeEnable"), 0);
  EXPECT_FALSE(loggedLines().filter("连接被拦:trafficExhausted").isEmpty());
}

}  // namespace
}  // namespace tarnwick::app
