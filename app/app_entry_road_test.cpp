// The road a user takes, through the real window and channels, offscreen,
// on a temporary home with its own loopback ports: first start, sign in
// with the demo account, the servers load, connect in fast mode, a page
// fetched through the system proxy the runner applied, switch server,
// disconnect, buy a plan and see the order paid and the plan on the
// subscription page, log out. Distinctive secrets (password, login token,
// subscription address, server password) go the whole way; afterwards no
// file under the home holds one of them in clear text except the core's
// own configuration, which is the user's alone.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHttpServer>

#include "app/async/installed.h"
#include "app/async/spawn.h"
#include "app/base/store.h"
#include "app/l10n/app_loc.h"
#include "app/panel/guest_config.h"
#include "app/screens/orders/orders_page.h"
#include "app/screens/plans/plans_page.h"
#include "app/screens/home/connect_button.h"
#include "app/screens/home/connect_card.h"
#include "app/screens/home/home_page.h"
#include "app/screens/notices/notice_feed.h"
#include "app/screens/sign_in/auth_controls.h"
#include "app/screens/sign_in/login_screen.h"
#include "app/screens/sign_in/logout_flows.h"
#include "app/testing/whole_app_fixture.h"
#include "app/ui/shell/main_shell.h"
#include "app/ui/glass.h"
#include "app/ui/shell/root_gate.h"
#include "app/ui/shell/side_nav.h"
#include "app/ui/text_field.h"
#include "app/ui/text_label.h"
#include "bridge/engine.h"
#include "peers/helper/fake_service_query.h"
#include "peers/helper/helper_peer.h"
#include "peers/panel/panel_subscriptions.h"
#include "peers/panel/portal_panel.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/helper/helper_transport_adapter.h"
#include "testing/loopback_net.h"

namespace tarnwick {
namespace {

using tarnwick::testing::pumpUntil;
using tarnwick::testing::utf8;

// The demo account with one server.
struct OneServerPanel : tarnwick::testing::AccountPanel {
  OneServerPanel() : AccountPanel({QStringLiteral("trojan://pw@127.0.0.1:18601#Tokyo")}) {}
};

class Road : public tarnwick::testing::WholeAppTest {
 protected:
  Road() : WholeAppTest("road-test") {}

  // A picture of the window's content now, for looking at the road step by
  // step beside the gallery's pictures.
  static void shoot(bridge::Engine* engine, int step, const char* name) {
    // The step's animations (title cross-fade, seal stamp, entrances) end.
    QTest::qWait(700);
    QWidget* root = engine->rootView();
    if (!root) return;
    const QString folder = QStringLiteral(TARNWICK_ROAD_SHOTS_DIR);
    QDir().mkpath(folder);
    root->grab().save(folder + QStringLiteral("/%1-%2.png").arg(step, 2, 10, QLatin1Char('0')).arg(QLatin1String(name)));
  }

  // The widget called `name` once it is shown and takes input; nullptr
  // when it never is.
  template <typename W = QWidget>
  static W* shown(bridge::Engine* engine, const QString& name) {
    W* found = nullptr;
    const bool there = pumpUntil([&] {
      found = engine->rootView()->findChild<W*>(name);
      return found && found->isVisible() && found->isEnabled();
    });
    return there ? found : nullptr;
  }

  // A click in the middle of `widget`, as the user's.
  static void tap(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  }

  // The side column's entry of `page`, clicked.
  static void goTo(app::MainShell* shell, int page) {
    ASSERT_LT(page, shell->sideNav()->tiles().size());
    auto* ink = shell->sideNav()->tiles()[page]->findChild<app::InkWell*>();
    ASSERT_NE(ink, nullptr);
    tap(ink);
  }

  // Every file under the temporary home holding one of `secrets` in clear
  // text, with the secrets it holds.
  QStringList filesHolding(const QStringList& secrets) const {
    QStringList found;
    QDirIterator it(QString::fromStdString(home_.root()), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QByteArray data = file.readAll();
      for (const QString& secret : secrets) {
        if (data.contains(secret.toUtf8())) found.append(path + QStringLiteral(": ") + secret);
      }
    }
    return found;
  }
};

TEST_F(Road, SignInConnectSwitchDisconnectBuyLogOutLeavesNoSecretBehind) {
  QHttpServer web;
  web.route("/page", [] { return QString("hello from loopback"); });
  const quint16 webPort = web.listen(QHostAddress::LocalHost, 0);
  ASSERT_NE(webPort, 0);

  // The stand-in panel with canary secrets.
  const QString password = QStringLiteral("canary-Pa55word-7f3e");
  const QString serverPassword = QStringLiteral("canary-srvpw-91d2");
  peers::PanelServer panel;
  ASSERT_TRUE(panel.listenHttp());
  auto portal = peers::installPortalRoutes(panel);
  portal->password = password;
  portal->subscriptionToken = QStringLiteral("canarysubtoken5c81e0");
  // No update on offer: the update's own road has a test of its own.
  portal->windowsVersion.clear();
  peers::PanelSubscriptions subscriptions(panel);
  subscriptions.joinPortal(portal);
  subscriptions.setLines({QStringLiteral("trojan://%1@127.0.0.1:18601#Tokyo").arg(serverPassword),
                          QStringLiteral("trojan://%1@127.0.0.1:18602#Osaka").arg(serverPassword)});
  subscriptions.issueKey();
  subscriptions.setEncryption(true);

  runner::AppWindow* window = start({panel.httpUrl()});
  ASSERT_NE(window, nullptr);
  // On screen, as the user has it: pages load when they are first shown.
  window->show();
  bridge::Engine* engine = window->engine();
  ASSERT_NE(engine, nullptr);

  // First start: the sign-in page; sign in as a user would.
  app::LoginScreen* login = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    login = engine->rootView() ? engine->rootView()->findChild<app::LoginScreen*>() : nullptr;
    return login != nullptr;
  }));
  shoot(engine, 1, "sign-in");
  login->emailField()->setText(portal->email);
  login->passwordField()->setText(password);
  login->loginButton()->click();

  // Home with the account's servers; connect in fast mode.
  app::HomePage* home = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    home = engine->rootView()->findChild<app::HomePage*>();
    return home && home->state().connection().nodes().size() == 2;
  }));
  const QString token = portal->token;
  ASSERT_FALSE(token.isEmpty());
  shoot(engine, 2, "home-servers");
  app::ScreenConnection& connection = home->state().connection();
  if (connection.way() != "fast") {
    app::spawn(home->state().pickWinWay(QStringLiteral("fast")), QStringLiteral("way"));
    ASSERT_TRUE(pumpUntil([&] { return connection.way() == "fast"; }));
  }
  home->card()->button()->face()->click();
  ASSERT_TRUE(pumpUntil([&] { return connection.status() == "connected"; }))
      << connection.message().toStdString();
  const int port = connection.fastPort();
  ASSERT_GT(port, 0);
  // The connection's time counts from now.
  EXPECT_TRUE(home->state().connectSubtitle().contains(QStringLiteral("00:00:0")))
      << utf8(home->state().connectSubtitle());
  shoot(engine, 3, "connected");
  ASSERT_EQ(snapshot().server, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(tarnwick::testing::FetchThroughProxy(QNetworkProxy::HttpProxy, port, webPort),
            "hello from loopback");

  // Switch server: the connection comes back on the other one.
  const int other = connection.selected() == 0 ? 1 : 0;
  app::spawn(connection.select(other, true), QStringLiteral("switch"));
  ASSERT_TRUE(pumpUntil([&] {
    return connection.selected() == other && connection.status() == "connected" &&
           !connection.busy();
  })) << connection.message().toStdString();
  EXPECT_EQ(tarnwick::testing::FetchThroughProxy(QNetworkProxy::HttpProxy, connection.fastPort(),
                                                 webPort),
            "hello from loopback");
  shoot(engine, 4, "switched");

  // The secrets while connected: only the core's own configuration holds
  // the server password, and only its owner may read it.
  const QStringList secrets = {password, token, portal->subscriptionToken, serverPassword};
  bool sawCoreConfig = false;
  for (const QString& hit : filesHolding(secrets)) {
    const QString path = hit.section(QStringLiteral(": "), 0, 0);
    if (path.endsWith(QLatin1String(runner::kCoreConfigFileName.data())) &&
        hit.endsWith(serverPassword)) {
      struct stat info {};
      ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
      EXPECT_EQ(info.st_mode & 0077, 0u) << utf8(path);
      sawCoreConfig = true;
      continue;
    }
    ADD_FAILURE() << "in clear text: " << utf8(hit);
  }
  // The scan reads what it should: the core's configuration was there.
  EXPECT_TRUE(sawCoreConfig);

  // Disconnect gives the user's proxy back.
  home->card()->button()->face()->click();
  ASSERT_TRUE(pumpUntil([&] { return connection.status() == "disconnected"; }));
  shoot(engine, 5, "disconnected");
  runner::ProxySnapshot restored = snapshot();
  restored.connFlags.reset();
  EXPECT_EQ(restored, userProxy_);

  // Buy the entry plan for a month from the plans page, paid at once from
  // the balance.
  auto* shell = engine->rootView()->findChild<app::MainShell*>();
  auto* gate = engine->rootView()->findChild<app::RootGate*>();
  ASSERT_TRUE(shell && gate);
  goTo(shell, app::kPlansPage);
  auto* plans = shown<app::PlansPage>(engine, QStringLiteral("plans_page"));
  ASSERT_NE(plans, nullptr);
  QAbstractButton* buy = shown<QAbstractButton>(engine, QStringLiteral("planBuy:1"));
  ASSERT_NE(buy, nullptr);
  shoot(engine, 6, "plans");
  tap(buy);
  QAbstractButton* monthly =
      shown<QAbstractButton>(engine, QStringLiteral("planPeriodChoice:1:month_price"));
  ASSERT_NE(monthly, nullptr);
  shoot(engine, 7, "period-picker");
  tap(monthly);
  QAbstractButton* goPay = shown<QAbstractButton>(engine, QStringLiteral("confirmOrderGoPay"));
  ASSERT_NE(goPay, nullptr);
  shoot(engine, 8, "confirm-order");
  tap(goPay);
  QAbstractButton* balance = shown<QAbstractButton>(engine, QStringLiteral("paymentMethod:1"));
  ASSERT_NE(balance, nullptr);
  shoot(engine, 9, "payment-method");
  tap(balance);
  ASSERT_TRUE(pumpUntil([&] { return !plans->buying(); }));
  shoot(engine, 10, "paid");
  ASSERT_FALSE(portal->orders.isEmpty());
  const QString tradeNo = QString::fromStdString(portal->orders.front().value("trade_no", ""));
  ASSERT_EQ(portal->orders.front().value("plan_id", 0), 1);

  // The orders page shows the order paid.
  goTo(shell, app::kOrdersPage);
  auto* orders = shown<app::OrdersPage>(engine, QStringLiteral("orders_page"));
  ASSERT_NE(orders, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !orders->loading(); }));
  shoot(engine, 11, "orders");
  auto* order = shown<app::OrderCard>(engine, QStringLiteral("order:") + tradeNo);
  ASSERT_NE(order, nullptr) << utf8(tradeNo);
  EXPECT_EQ(order->statusLabel()->text(), app::L().orderStatusDone());
  EXPECT_EQ(order->payButton(), nullptr);

  // The subscription page shows the plan bought.
  goTo(shell, app::kSubscriptionPage);
  auto* plan = shown<app::TextLabel>(engine, QStringLiteral("subscription_plan"));
  ASSERT_NE(plan, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return plan->text() == QStringLiteral("入门版"); }))
      << utf8(plan->text());
  shoot(engine, 12, "subscription");

  // Signed in and disconnected: the server password went with the core's
  // configuration, and no secret is anywhere in clear text.
  for (const QString& hit : filesHolding(secrets)) {
    ADD_FAILURE() << "in clear text: " << utf8(hit);
  }

  // Log out: back to the sign-in page, and no secret anywhere but the
  // core's configuration.
  app::GuestConfig::resetForTest();
  ASSERT_TRUE(tarnwick::testing::logOutThroughShell(shell, gate));
  ASSERT_TRUE(pumpUntil([&] { return engine->rootView()->findChild<app::LoginScreen*>(); }));
  // The sign-in page's sign-up settings come in before the test ends: the
  // module is never torn down, so a request still open when the program
  // ends would never be freed.
  EXPECT_TRUE(pumpUntil([] { return app::GuestConfig::last().has_value(); }));
  shoot(engine, 13, "logged-out");
  for (const QString& hit : filesHolding(secrets)) {
    ADD_FAILURE() << "in clear text after logout: " << utf8(hit);
  }

  window->hide();
  letTheSwitchAfterStartRunOut();
}

TEST_F(Road, TheFirstPanelDownFailsOverAndALostLoginReturnsToSignIn) {
  OneServerPanel account;
  ASSERT_TRUE(account.listening);
  storeLogin(account);
  peers::PanelServer& panel = account.server;

  // The first address answers nothing: the account comes through the next.
  const QString down = QStringLiteral("http://127.0.0.1:%1").arg(tarnwick::testing::FreePorts(1)[0]);
  runner::AppWindow* window = start({down, panel.httpUrl()});
  ASSERT_NE(window, nullptr);
  bridge::Engine* engine = window->engine();
  app::HomePage* home = homeWithServers(engine, 1);
  ASSERT_NE(home, nullptr);

  // The panel drops the login: the next request that meets it takes the
  // user back to the sign-in page, with no login kept.
  account.portal->token = QStringLiteral("revoked-elsewhere");
  app::spawn(home->state().connection().refreshSubscriptionNow(false), QStringLiteral("refresh"));
  ASSERT_TRUE(pumpUntil([&] { return engine->rootView()->findChild<app::LoginScreen*>(); }));
  EXPECT_TRUE(pumpUntil([&] { return !engine->rootView()->findChild<app::HomePage*>(); }));
  // The home page's announcements, asked for through the address that is
  // down, come back (answered, failed or given up) before the test ends:
  // the module is never torn down, so a request still open when the
  // program ends would never be freed.
  EXPECT_TRUE(pumpUntil([] {
    const app::NoticeFeed* feed = app::Installed<app::NoticeFeed>::current();
    return feed && feed->loadEnded();
  }));

  window->hide();
}

TEST_F(Road, TunModeConnectsThroughTheHelperService) {
  OneServerPanel account;
  ASSERT_TRUE(account.listening);
  storeLogin(account, QStringLiteral("tun"));
  peers::PanelServer& panel = account.server;

  // The helper stand-in brings a tunnel up and keeps it.
  peers::HelperPeer peer;
  peer.scriptTunnel({peers::TunnelPhase{"starting", 1}, peers::TunnelPhase{"running", 100000}});
  runner::HelperPipeOptions options;
  options.endpoint = peer.socketPath();
  options.serviceName = "TarnwickHelper";
  options.serviceQuery = std::make_shared<peers::FakeServiceQuery>();
  options.expectedServerUid = static_cast<uint32_t>(::getuid());
  ownHelper_ = std::make_unique<runner::HelperTransportAdapter>(options);
  helperTransport_ = ownHelper_.get();

  runner::AppWindow* window = start({panel.httpUrl()});
  ASSERT_NE(window, nullptr);
  bridge::Engine* engine = window->engine();
  app::HomePage* home = homeWithServers(engine, 1);
  ASSERT_NE(home, nullptr);
  app::ScreenConnection& connection = home->state().connection();
  ASSERT_EQ(connection.way(), "tun");

  home->card()->button()->face()->click();
  ASSERT_TRUE(pumpUntil([&] { return connection.status() == "connected"; }))
      << connection.message().toStdString();
  const std::vector<std::string> asked = peer.requests();
  EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const std::string& r) {
    return r.find("Tokyo") != std::string::npos || r.find("18601") != std::string::npos;
  })) << "the tunnel was started with the account's server";
  // Fast mode stays off: the system proxy is the user's own.
  runner::ProxySnapshot proxy = snapshot();
  proxy.connFlags.reset();
  EXPECT_EQ(proxy, userProxy_);

  home->card()->button()->face()->click();
  ASSERT_TRUE(pumpUntil([&] { return connection.status() == "disconnected"; }));

  window->hide();
  letTheSwitchAfterStartRunOut();
}

}  // namespace
}  // namespace tarnwick
