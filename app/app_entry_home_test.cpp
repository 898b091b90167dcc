// The connect road end to end: the whole module in the runner's window and
// channels, offscreen, with a stored login for the stand-in panel's demo
// account, real fast mode with the stand-in core, and the system proxy in a
// temporary profile. Home shows the account's servers; its connect button
// reaches "connected"; a loopback page is fetched through the proxy the
// runner applied; disconnect gives the user's proxy back.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QTest>
#include <nlohmann/json.hpp>

#include "app/app_entry.h"
#include "app/base/store.h"
#include "app/l10n/app_loc.h"
#include "app/net/brand_config_loader.h"
#include "app/screens/home/connect_button.h"
#include "app/screens/home/cards/node_card.h"
#include "app/screens/home/cards/right_column.h"
#include "app/screens/home/connect_card.h"
#include "app/screens/home/home_page.h"
#include "app/screens/plans/plans_page.h"
#include "app/testing/overlay_inspector.h"
#include "app/testing/whole_app_fixture.h"
#include "app/ui/shell/start_up.h"
#include "app/ui/text_label.h"
#include "app/ui/glass.h"
#include "app/ui/shell/side_nav.h"
#include "bridge/engine.h"
#include "peers/panel/panel_subscriptions.h"
#include "peers/panel/portal_panel.h"
#include "platform/folders.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/shell/app_window.h"
#include "runner/shell/secret_channel.h"
#include "runner/shell/window_channel.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "testing/free_ports.h"
#include "testing/loopback_net.h"
#include "testing/own_fast_mode.h"
#include "testing/sysproxy_test_fixture.h"

namespace tarnwick {
namespace {

using Json = nlohmann::ordered_json;
using tarnwick::testing::pumpUntil;
using tarnwick::testing::utf8;

class AppEntryHome : public tarnwick::testing::WholeAppTest {
 protected:
  AppEntryHome() : WholeAppTest("home-test") {}

  // Signs in to the demo account holding Tokyo and Osaka and starts the
  // module; the home page once it shows both and the fast way.
  app::HomePage* startHome() {
    panel_.emplace(QStringList{QStringLiteral("trojan://pw@127.0.0.1:18601#Tokyo"),
                               QStringLiteral("trojan://pw@127.0.0.1:18602#Osaka")});
    if (!panel_->listening) return nullptr;
    // No update on offer: the home page's timed check would open its
    // dialog over the page in a slow run; the update's own road has a test
    // of its own.
    panel_->portal->windowsVersion.clear();
    storeLogin(*panel_);
    runner::AppWindow* window = start({panel_->server.httpUrl()});
    app::HomePage* home = window ? homeWithServers(window->engine(), 2) : nullptr;
    const bool fast = home && pumpUntil([&] { return home->state().connection().way() == "fast"; });
    return fast ? home : nullptr;
  }

  // Clicks the connect button and waits for `status`.
  static bool clickConnect(app::HomePage* home, const char* status) {
    home->card()->button()->face()->click();
    return pumpUntil([&] { return home->state().connection().status() == status; });
  }

  std::optional<tarnwick::testing::AccountPanel> panel_;
};

TEST_F(AppEntryHome, ConnectFromHomeAppliesTheProxyAndDisconnectGivesItBack) {
  QHttpServer web;
  web.route("/page", [] { return QString("hello from loopback"); });
  const quint16 webPort = web.listen(QHostAddress::LocalHost, 0);
  ASSERT_NE(webPort, 0);

  // Home shows the account's servers.
  app::HomePage* home = startHome();
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->rightColumn()->nodeCard()->data().name, QStringLiteral("Tokyo"));

  // The connect button reaches "connected", and the system proxy points at
  // the core's port, which proxies HTTP.
  ASSERT_TRUE(home->card()->button()->enabledState());
  ASSERT_TRUE(clickConnect(home, "connected")) << home->state().connection().message().toStdString();
  EXPECT_EQ(home->card()->title()->text(), home->state().connection().statusText());
  const int port = home->state().connection().fastPort();
  ASSERT_GT(port, 0);
  const runner::ProxySnapshot applied = snapshot();
  EXPECT_EQ(applied.enable, 1u);
  ASSERT_EQ(applied.server, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(tarnwick::testing::FetchThroughProxy(QNetworkProxy::HttpProxy, port, webPort),
            "hello from loopback");

  // Disconnect gives the user's own proxy back.
  ASSERT_TRUE(clickConnect(home, "disconnected"));
  runner::ProxySnapshot restored = snapshot();
  restored.connFlags.reset();
  EXPECT_EQ(restored, userProxy_);

  window_->hide();
}

// The subscription changes on the panel while connected; the update from
// home cannot fetch it through the connection, so the user lets it
// disconnect, fetch and connect again: the connection comes back on the
// new list.
TEST_F(AppEntryHome, UpdatingServersWhileConnectedReconnectsOnTheNewList) {
  app::HomePage* home = startHome();
  ASSERT_NE(home, nullptr);
  const app::ScreenConnection& conn = home->state().connection();
  ASSERT_TRUE(clickConnect(home, "connected")) << conn.message().toStdString();

  panel_->subscriptions->setLines({QStringLiteral("trojan://pw@127.0.0.1:18603#Kyoto"),
                                 QStringLiteral("trojan://pw@127.0.0.1:18604#Nagoya")});
  // Every fetch (resends included) fails until the user agrees to
  // disconnect first.
  panel_->subscriptions->dropDownloads(1000);
  const int downloadsBefore = panel_->subscriptions->downloads();
  home->state().updateSubFromHome();

  // Pumps until the top dialog is titled `title`, then presses `action`.
  const app::OverlayInspector overlays = app::OverlayInspector::of(home);
  const auto answer = [&](const QString& title, const QString& action) {
    const bool up = pumpUntil([&] { return overlays.top().title == title; });
    panel_->subscriptions->dropDownloads(0);
    EXPECT_TRUE(up) << utf8(title) << " never came; open: " << utf8(overlays.describe());
    if (up) {
      EXPECT_TRUE(overlays.press(action)) << utf8(overlays.describe());
    }
    return up;
  };
  ASSERT_TRUE(answer(app::L().homeSubUpdateFailedTitle(), app::L().homeSubRetryAfterDisconnect()));
  EXPECT_GT(panel_->subscriptions->downloads(), downloadsBefore);
  // Tokyo is gone from the new list.
  ASSERT_TRUE(answer(app::L().homeSubNodeGoneTitle(), app::L().ok()));
  ASSERT_TRUE(answer(app::L().homeSubUpdatedTitle(), app::L().ok()));

  EXPECT_EQ(conn.status(), "connected") << conn.message().toStdString();
  QStringList names;
  for (const app::ProxyNode& node : conn.nodes()) names.append(node.name);
  EXPECT_EQ(names, (QStringList{"Kyoto", "Nagoya"}));
  EXPECT_EQ(conn.nodeName(), "Kyoto");
  EXPECT_FALSE(conn.runningListDiffers());
  EXPECT_FALSE(conn.reconnecting());
  EXPECT_TRUE(pumpUntil([&] { return overlays.empty(); }));

  ASSERT_TRUE(clickConnect(home, "disconnected"));
  // The page's timed plan check may have begun meanwhile (in a slow run);
  // its request is answered before the test ends, as the module is never
  // torn down and a request still open at the end would never be freed.
  EXPECT_TRUE(pumpUntil([&] { return !home->state().planHealthRunning(); }));
  window_->hide();
}

// The side column as the runner shows it, clicked once through the window:
// a press and its release on "Plans" open the plans page, even when the
// shell syncs between the two (as it does when the stored e-mail comes in,
// or when what the window's activation asks of the desktop changes the
// look or the motion).
TEST_F(AppEntryHome, OneClickOnASideEntryOpensItsPage) {
  panel_.emplace(QStringList{QStringLiteral("trojan://pw@127.0.0.1:18601#Tokyo")});
  panel_->portal->windowsVersion.clear();
  storeLogin(*panel_);
  runner::AppWindow* window = start({panel_->server.httpUrl()});
  ASSERT_NE(window, nullptr);
  // Shown at the first frame, as a start without the tray switch does.
  window->setStartHidden(false);
  ASSERT_NE(homeWithServers(window->engine(), 1), nullptr);
  auto* shell = window->engine()->rootView()->findChild<app::MainShell*>();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(shell->wide());

  auto* ink = shell->sideNav()->tiles()[app::kPlansPage]->findChild<app::InkWell*>();
  ASSERT_NE(ink, nullptr);
  const QPoint at = ink->mapTo(window, ink->rect().center());
  QWindow* handle = window->windowHandle();
  QTest::mouseMove(handle, at);
  QTest::mousePress(handle, Qt::LeftButton, {}, at);
  shell->sync();
  QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
  EXPECT_TRUE(pumpUntil([&] {
    QWidget* plans = shell->page(app::kPlansPage);
    return plans && plans->isVisible();
  })) << "on page " << shell->tab();
  // The page asks the panel for its plans and then for the account's
  // balance when it opens: both answers are let in before the test ends, so
  // no request is left awaiting one.
  QWidget* page = shell->page(app::kPlansPage);
  auto* plans = qobject_cast<app::PlansPage*>(page);
  if (plans == nullptr && page != nullptr) plans = page->findChild<app::PlansPage*>();
  ASSERT_NE(plans, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return !plans->loading() && plans->userInfo().has_value(); }));
  window->hide();
}

}  // namespace
}  // namespace tarnwick
