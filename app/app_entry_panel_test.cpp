// The whole module in the runner's own window and channels, offscreen, with
// the brand pointing at the stand-in panel on a loopback port of its own:
// with a login stored in a temporary home, the shell's connection loads the
// account's servers and beats; on a first start, the sign-in page signs in
// with the demo account, and a logout leaves no login and no account key
// behind.

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/app_entry.h"
#include "app/async/spawn.h"
#include "app/base/secret_store.h"
#include "app/panel/guest_config.h"
#include "app/screens/sign_in/auth_controls.h"
#include "app/screens/sign_in/login_screen.h"
#include "app/screens/sign_in/logout_flows.h"
#include "app/testing/module_in_runner_fixture.h"
#include "app/testing/whole_app_fixture.h"
#include "app/ui/shell/main_shell.h"
#include "app/ui/shell/root_gate.h"
#include "app/ui/text_field.h"
#include "bridge/engine.h"
#include "peers/panel/panel_subscriptions.h"
#include "peers/panel/portal_panel.h"
#include "platform/folders.h"
#include "runner/shell/app_window.h"
#include "runner/shell/secret_channel.h"
#include "testing/temp_home.h"

namespace tarnwick {
namespace {

using Json = nlohmann::ordered_json;

using tarnwick::testing::pumpUntil;
using tarnwick::testing::utf8;

// The demo account with two servers.
struct DemoPanel : testing::AccountPanel {
  DemoPanel()
      : AccountPanel({QStringLiteral("trojan://pw@127.0.0.1:18601#Tokyo"),
                      QStringLiteral("trojan://pw@127.0.0.1:18602#Osaka")}) {}
};

TEST(AppEntryWithPanel, TheShellsConnectionLoadsTheServersAndBeats) {
  testing::TempHome home;

  DemoPanel demo;
  ASSERT_TRUE(demo.listening);
  peers::PanelServer& panel = demo.server;
  const auto& portal = demo.portal;
  peers::PanelSubscriptions& subscriptions = *demo.subscriptions;

  Json session = {{"token", utf8(portal->token)},
                  {"subscribeUrl", utf8(subscriptions.subscribeUrl())},
                  {"planName", "标准版"},
                  {"used", 0},
                  {"total", portal->subscription["transfer_enable"]},
                  {"expiredAt", nullptr},
                  {"planId", 2},
                  {"planIdKnown", true}};
  tarnwick::testing::writeStoredPrefs(home, {{"airport_token", utf8(portal->token)},
                          {"airport_email", utf8(portal->email)},
                          {"airport_session", session.dump()},
                          // No latency round at start: it would look for a core here.
                          {"pref_auto_fastest", false}});

  runner::AppWindow* window = testing::startModuleInRunner(panel.httpUrl(), true);
  ASSERT_NE(window, nullptr);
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

// The preference file as the program wrote it.
Json storedPrefs(const testing::TempHome& home) {
  QFile file(QString::fromStdString(home.configHome()) + QLatin1Char('/') +
             QString::fromUtf8(platform::kProductFolderName.data(),
                               platform::kProductFolderName.size()) +
             QStringLiteral("/prefs.json"));
  if (!file.open(QIODevice::ReadOnly)) return Json::object();
  return Json::parse(file.readAll().toStdString(), nullptr, false);
}

TEST(AppEntrySignIn, FirstStartSignsInToTheServersAndLogsOutWithoutTraces) {
  testing::TempHome home;
  DemoPanel demo;
  ASSERT_TRUE(demo.listening);
  const auto& portal = demo.portal;
  // No latency round at start: it would look for a core here.
  tarnwick::testing::writeStoredPrefs(home, {{"pref_auto_fastest", false}});

  runner::AppWindow* window = testing::startModuleInRunner(demo.server.httpUrl(), true);
  ASSERT_NE(window, nullptr);
  bridge::Engine* engine = window->engine();
  ASSERT_NE(engine, nullptr);

  // No login stored: the sign-in page.
  app::LoginScreen* login = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    QWidget* root = engine->rootView();
    login = root ? root->findChild<app::LoginScreen*>() : nullptr;
    return login != nullptr;
  }));
  auto* gate = engine->rootView()->findChild<app::RootGate*>();
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate->loggedIn(), std::optional<bool>(false));

  login->emailField()->setText(portal->email);
  login->passwordField()->setText(portal->password);
  login->loginButton()->click();

  // The shell with the account's servers.
  app::MainShell* shell = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    shell = engine->rootView()->findChild<app::MainShell*>();
    return shell && shell->controller() && shell->controller()->nodes().size() == 2;
  }));
  EXPECT_EQ(gate->loggedIn(), std::optional<bool>(true));
  EXPECT_EQ(shell->controller()->nodes()[0].name, QStringLiteral("Tokyo"));
  const std::string secretFile =
      runner::SecretFilePath(app::SecretStore::kSubscriptionKeyName, false);
  ASSERT_FALSE(secretFile.empty());
  ASSERT_TRUE(pumpUntil([&] { return QFile::exists(QString::fromStdString(secretFile)); }));
  EXPECT_TRUE(storedPrefs(home).contains("airport_token"));

  // The settings page's logout, confirmed.
  app::GuestConfig::resetForTest();
  ASSERT_TRUE(tarnwick::testing::logOutThroughShell(shell, gate));
  EXPECT_EQ(gate->loggedIn(), std::optional<bool>(false));
  ASSERT_TRUE(pumpUntil([&] { return engine->rootView()->findChild<app::LoginScreen*>(); }));
  // The sign-in page asks for its sign-up settings once the window has
  // been drawn, not before: hidden, it asks nothing; shown, they come in
  // before the test ends (the module is never torn down, so a request still
  // open when the program ends would never be freed).
  QTest::qWait(200);
  EXPECT_FALSE(app::GuestConfig::last().has_value()) << "asked before the window was drawn";
  window->show();
  EXPECT_TRUE(pumpUntil([] { return app::GuestConfig::last().has_value(); }));

  const Json prefs = storedPrefs(home);
  for (const char* key : {"airport_token", "airport_email", "airport_session", "airport_session_at",
                          "nodes", "sub_url", "selected", "running_snapshot"}) {
    EXPECT_FALSE(prefs.contains(key)) << key;
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(secretFile)));

  window->hide();
}

}  // namespace
}  // namespace tarnwick
