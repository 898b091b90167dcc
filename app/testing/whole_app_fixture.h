#pragma once

// The whole module in the runner's own window and channels, offscreen, on
// a temporary home: real fast mode with the stand-in core on free ports, the
// user's own proxy set beforehand, and the brand pointing at a stand-in
// panel on its loopback port.
//
//   class MyTest : public WholeAppTest {};
//   TEST_F(MyTest, ...) {
//     peers::PanelServer panel; ...
//     runner::AppWindow* window = start(panel.httpUrl());
//     ASSERT_TRUE(pumpUntil([&] { return ...; }));
//   }
//
// Header only: the test links tarnwick_app, tarnwick_runner_core,
// tarnwick_testing and tarnwick_peer_panel, and defines
// TARNWICK_TEST_CORE_DIR for the fixture.

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_entry.h"
#include "app/async/spawn.h"
#include "app/screens/sign_in/logout_flows.h"
#include "app/ui/shell/main_shell.h"
#include "app/ui/shell/root_gate.h"
#include "app/base/store.h"
#include "app/connection/vpn_controller.h"
#include "app/net/brand_config_loader.h"
#include "app/screens/home/home_page.h"
#include "app/ui/shell/start_up.h"
#include "bridge/engine.h"
#include "peers/panel/account_panel.h"
#include "platform/folders.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/shell/app_window.h"
#include "runner/shell/secret_channel.h"
#include "runner/shell/window_channel.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "testing/free_ports.h"
#include "testing/own_fast_mode.h"
#include "testing/sysproxy_test_fixture.h"
#include "testing/temp_home.h"

namespace tarnwick::testing {

// Generous: it only bounds how long a broken step may hang the test.
inline constexpr int kWholeAppWaitMs = 60'000;

template <typename Done>
bool pumpUntil(Done done) {
  return QTest::qWaitFor(done, kWholeAppWaitMs);
}

inline std::string utf8(const QString& text) { return text.toStdString(); }

// The preference file as a run leaves it, with the values in plain text
// (the store seals them on first read).
inline void writeStoredPrefs(const TempHome& home, const nlohmann::ordered_json& values) {
  const QString folder = QString::fromStdString(home.configHome()) + QLatin1Char('/') +
                         QString::fromUtf8(platform::kProductFolderName.data(),
                                           platform::kProductFolderName.size());
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile file(folder + QStringLiteral("/prefs.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QByteArray::fromStdString(values.dump()));
}

// The settings page's logout, confirmed, through the real flow; true once
// it has run to its end.
inline bool logOutThroughShell(app::MainShell* shell, app::RootGate* gate) {
  bool done = false;
  app::spawn(
      [](app::MainShell* shell, app::RootGate* gate, bool* done) -> QCoro::Task<> {
        co_await app::performLogout(shell, [gate] { gate->onLogout(); }, shell->controller());
        *done = true;
      }(shell, gate, &done),
      QStringLiteral("logout"));
  return pumpUntil([&] { return done; });
}

using AccountPanel = peers::AccountPanel;

// The fixture needs the stand-in core's folder.
#ifdef TARNWICK_TEST_CORE_DIR

class WholeAppTest : public runner::testing::SysProxyTest {
 protected:
  explicit WholeAppTest(const std::string& name) {
    home_.setEnv(runner::kCoreDirEnv, TARNWICK_TEST_CORE_DIR);
    for (const char* knob : {"TWCORE_FAULT", "TWCORE_CTL_FAULT", "TWCORE_DELAY_MS"}) {
      home_.setEnv(knob, std::nullopt);
    }
    // The gateway may mount its hidden web page (a panel address down); the
    // web engine refuses to run as root with its sandbox.
    if (::geteuid() == 0) home_.setEnv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    setUserProxy(1, "10.9.8.7:3128", "intranet");
    userProxy_ = snapshot();
    userProxy_.connFlags.reset();
    runner::FastModeOptions options;
    options.hintPorts = FreePorts(4);
    options.stopEventBrand = "Tarnwick-" + name + "-" + std::to_string(::getpid());
    fastMode_ = std::make_shared<OwnFastMode>(options);
  }
  ~WholeAppTest() override { fastMode_->controller().stop(false); }

  // Every accepted start is followed, a moment later on the real clock, by
  // one switch to the picked server: lets the last one run out, so that it
  // is not left waiting when the test program exits.
  static void letTheSwitchAfterStartRunOut() {
    QTest::qWait(static_cast<int>(
        (app::VpnController::kSwitchAfterStart + std::chrono::milliseconds(500)).count()));
  }

  // Starts the module as the built-in brand with `panelBases` as its panel
  // addresses, in order; nullptr when the window failed.
  runner::AppWindow* start(const QStringList& panelBases) {
    // The address is held outside the step: the start-up hands its brand
    // step to a coroutine as a closure made inside a co_await expression,
    // which GCC 12 destroys twice, so the step owns nothing with a
    // destructor.
    static QStringList bases;
    bases = panelBases;
    app::StartUpSteps steps = app::StartUpSteps::standard();
    steps.loadBrand = [] {
      nlohmann::ordered_json asset = *app::BrandConfig::localRaw();
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const QString& base : bases) list.push_back(utf8(base));
      asset["airport"]["apiBaseUrl"] = list;
      return app::BrandConfigLoader::loadWith(asset);
    };
    window_ = new runner::AppWindow([this, steps](bridge::Engine& engine) mutable {
      runner::VpnServicePorts ports;
      ports.fastMode = fastMode_;
      if (!host_.registerChannels(&engine.hostMessenger(), helperTransport_, ports)) return false;
      runner::RegisterWindowChannel(engine, window_);
      runner::RegisterSecretChannel(engine);
      app::startApplicationWith(engine, {}, std::move(steps));
      return true;
    });
    window_->setStartHidden(true);
    if (!window_->createHostWindow(QStringLiteral("Tarnwick"),
                                   runner::WindowRect{0, 0, 1100, 760})) {
      return nullptr;
    }
    return window_;
  }

  // A stored login for `account`, connecting the given way.
  void storeLogin(const AccountPanel& account, const QString& way = QStringLiteral("fast")) {
    const peers::PortalPanel& portal = *account.portal;
    const peers::PanelSubscriptions& subscriptions = *account.subscriptions;
    const nlohmann::ordered_json session = {{"token", utf8(portal.token)},
                                            {"subscribeUrl", utf8(subscriptions.subscribeUrl())},
                                            {"planName", "Standard"},
                                            {"used", 0},
                                            {"total", 1 << 30},
                                            {"expiredAt", nullptr},
                                            {"planId", 2},
                                            {"planIdKnown", true}};
    writeStoredPrefs(home_, {{"airport_token", utf8(portal.token)},
                             {"airport_email", utf8(portal.email)},
                             {"airport_session", session.dump()},
                             {"pref_auto_fastest", false},
                             {app::prefs_keys::kConnectWay, utf8(way)}});
  }

  // The home page once it shows `count` servers; nullptr when it never does.
  static app::HomePage* homeWithServers(bridge::Engine* engine, int count) {
    app::HomePage* home = nullptr;
    const bool shown = pumpUntil([&] {
      home = engine->rootView() ? engine->rootView()->findChild<app::HomePage*>() : nullptr;
      return home && home->state().connection().nodes().size() == count;
    });
    return shown ? home : nullptr;
  }

  runner::AppWindow* window_ = nullptr;
  runner::ProxySnapshot userProxy_;
  std::shared_ptr<OwnFastMode> fastMode_;
  NoHelper helper_;
  // The helper service's client; a test of the TUN way sets its own here
  // before start(). It outlives the channels that call it.
  std::unique_ptr<runner::HelperTransport> ownHelper_;
  runner::HelperTransport* helperTransport_ = &helper_;
  runner::BridgeChannelHost host_;
};

#endif  // TARNWICK_TEST_CORE_DIR

}  // namespace tarnwick::testing
