// The whole module in the runner's own window and channels, offscreen, with
// a login stored in a temporary home and the brand pointing at the stand-in
// panel on a loopback port of its own: the shell's connection loads the
// account's servers and beats.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "app/app_entry.h"
#include "app/net/brand_config_loader.h"
#include "app/ui/shell/main_shell.h"
#include "app/ui/shell/start_up.h"
#include "bridge/engine.h"
#include "peers/panel/panel_subscriptions.h"
#include "peers/panel/portal_panel.h"
#include "platform/folders.h"
#include "runner/shell/app_window.h"
#include "runner/shell/secret_channel.h"
#include "runner/shell/window_channel.h"
#include "runner/vpn_channel/runner_services.h"
#include "testing/temp_home.h"

namespace tarnwick {
namespace {

using Json = nlohmann::ordered_json;

// Generous: it only bounds how long a broken start may hang the test.
constexpr int kWaitLimitMs = 60'000;

template <typename Done>
bool pumpUntil(Done done) {
  return QTest::qWaitFor(done, kWaitLimitMs);
}

std::string utf8(const QString& text) { return text.toStdString(); }

// The preference file as a signed-in run leaves it, with the values in
// plain text (the store seals them on first read).
void writeStoredLogin(const testing::TempHome& home, const Json& values) {
  const QString folder = QString::fromStdString(home.configHome()) + QLatin1Char('/') +
                         QString::fromUtf8(platform::kProductFolderName.data(),
                                           platform::kProductFolderName.size());
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile file(folder + QStringLiteral("/prefs.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QByteArray::fromStdString(values.dump()));
}

TEST(AppEntryWithPanel, TheShellsConnectionLoadsTheServersAndBeats) {
  testing::TempHome home;

  // The stand-in panel as the demo run serves it: the account's servers
  // encrypted under its subscription key.
  peers::PanelServer panel;
  ASSERT_TRUE(panel.listenHttp());
  auto portal = peers::installPortalRoutes(panel);
  peers::PanelSubscriptions subscriptions(panel);
  subscriptions.joinPortal(portal);
  subscriptions.setLines({QStringLiteral("trojan://pw@127.0.0.1:18601#Tokyo"),
                          QStringLiteral("trojan://pw@127.0.0.1:18602#Osaka")});
  subscriptions.issueKey();
  subscriptions.setEncryption(true);

  Json session = {{"token", utf8(portal->token)},
                  {"subscribeUrl", utf8(subscriptions.subscribeUrl())},
                  {"planName", "标准版"},
                  {"used", 0},
                  {"total", portal->subscription["transfer_enable"]},
                  {"expiredAt", nullptr},
                  {"planId", 2},
                  {"planIdKnown", true}};
  writeStoredLogin(home, {{"airport_token", utf8(portal->token)},
                          {"airport_email", utf8(portal->email)},
                          {"airport_session", session.dump()},
                          // No latency round at start: it would look for a core here.
                          {"pref_auto_fastest", false}});

  // The built-in brand with the panel's address. The address is held
  // outside the step: the start-up hands its brand step to a coroutine as a
  // closure made inside a co_await expression, which GCC 12 destroys twice,
  // so a step may own nothing with a destructor.
  static QString panelBase;
  panelBase = panel.httpUrl();
  app::StartUpSteps steps = app::StartUpSteps::standard();
  steps.loadBrand = [] {
    Json asset = *app::BrandConfig::localRaw();
    asset["airport"]["apiBaseUrl"] = Json::array({utf8(panelBase)});
    return app::BrandConfigLoader::loadWith(asset);
  };

  runner::AppWindow* window = nullptr;
  window = new runner::AppWindow([&window, &steps](bridge::Engine& engine) {
    if (!runner::StartVpnChannel(engine, nullptr)) return false;
    runner::RegisterWindowChannel(engine, window);
    runner::RegisterSecretChannel(engine);
    app::startApplicationWith(engine, {}, std::move(steps));
    return true;
  });
  window->setStartHidden(true);
  ASSERT_TRUE(
      window->createHostWindow(QStringLiteral("Tarnwick"), runner::WindowRect{0, 0, 1000, 700}));
  bridge::Engine* engine = window->engine();
  ASSERT_NE(engine, nullptr);

  // The stored login opens the shell; its connection loads the list from
  // the panel and beats once at start.
  const QString beatPath = QStringLiteral("/api/web/me/subscription");
  const QString downloadPath = subscriptions.subscribePath();
  ASSERT_TRUE(pumpUntil([&] {
    return !panel.requests(downloadPath).isEmpty() && !panel.requests(beatPath).isEmpty();
  })) << "downloads " << panel.requests(downloadPath).size() << ", beats "
      << panel.requests(beatPath).size();
  EXPECT_EQ(panel.requests(beatPath).first().header("Authorization"), portal->token.toUtf8());

  QWidget* root = engine->rootView();
  ASSERT_NE(root, nullptr);
  auto* shell = root->findChild<app::MainShell*>();
  ASSERT_NE(shell, nullptr);
  const app::ConnectionParts& connection = shell->connection();
  ASSERT_TRUE(connection.controller && connection.nodes && connection.heartbeat &&
              connection.plan && connection.daily && connection.latency && connection.retest &&
              connection.pick);
  ASSERT_TRUE(pumpUntil([&] { return connection.controller->nodes().size() == 2; }));
  EXPECT_EQ(connection.controller->nodes()[0].name, QStringLiteral("Tokyo"));
  EXPECT_EQ(connection.nodes->nodeError(), app::NodeError::none);
  EXPECT_TRUE(connection.heartbeat->lastAliveAt().has_value());
  EXPECT_TRUE(connection.heartbeat->timerRunning());

  window->hide();
}

}  // namespace
}  // namespace tarnwick
