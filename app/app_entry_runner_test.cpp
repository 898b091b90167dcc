// The application module started by the runner's own window and channels,
// offscreen: the window appears at the first frame with the chrome and the
// gate's choice, and a tray start keeps it hidden.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "app/app_entry.h"
#include "app/async/spawn.h"
#include "app/net/brand_config_loader.h"
#include "app/panel/guest_config.h"
#include "app/ui/diagnostics_dialog.h"
#include "app/ui/shell/start_up.h"
#include "bridge/engine.h"
#include "peers/panel/portal_panel.h"
#include "runner/shell/app_window.h"
#include "runner/shell/secret_channel.h"
#include "runner/shell/window_channel.h"
#include "testing/temp_home.h"

namespace tarnwick {
namespace {

// Runs the event loop until `done` holds; false when it still does not
// after a generous bound (a hang, not a measurement).
template <typename Done>
bool loopUntil(Done done) {
  QElapsedTimer bound;
  bound.start();
  while (!done()) {
    if (bound.hasExpired(60'000)) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(AppEntryInRunner, TheFirstFrameShowsTheChromeAndTheGatesChoiceUnlessStartedToTheTray) {
  // The module keeps its preferences, log and secrets in a home of its own.
  testing::TempHome home;
  // The built-in brand with the stand-in panel's address: the sign-in page
  // asks the panel for its sign-up settings, and a panel that does not
  // answer would mount the gateway's hidden web page, which needs a display.
  // (The step may own nothing with a destructor: see app_entry_panel_test.)
  peers::PanelServer panel;
  ASSERT_TRUE(panel.listenHttp());
  const auto portal = peers::installPortalRoutes(panel);
  static QString panelBase;
  panelBase = panel.httpUrl();
  app::StartUpSteps steps = app::StartUpSteps::standard();
  steps.loadBrand = [] {
    nlohmann::ordered_json asset = *app::BrandConfig::localRaw();
    asset["airport"]["apiBaseUrl"] = nlohmann::ordered_json::array({panelBase.toStdString()});
    return app::BrandConfigLoader::loadWith(asset);
  };
  for (const bool tray : {false, true}) {
    app::GuestConfig::resetForTest();
    runner::AppWindow* window = nullptr;
    window = new runner::AppWindow([&window, &steps](bridge::Engine& engine) {
      runner::RegisterWindowChannel(engine, window);
      runner::RegisterSecretChannel(engine);
      app::startApplicationWith(engine, {}, steps);
      return true;
    });
    window->setStartHidden(tray);
    ASSERT_TRUE(window->createHostWindow(QStringLiteral("Tarnwick"), runner::WindowRect{0, 0, 1000, 700}));
    bridge::Engine* engine = window->engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->hasFirstFrame());  // the start-up steps come first
    std::optional<bool> visibleAtFirstFrame;
    engine->runAtNextFrame([&] { visibleAtFirstFrame = window->isVisible(); });
    ASSERT_TRUE(loopUntil([&] { return visibleAtFirstFrame.has_value(); })) << tray;
    EXPECT_EQ(*visibleAtFirstFrame, !tray);

    QWidget* root = engine->rootView();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->objectName(), QStringLiteral("appRoot"));
    EXPECT_NE(root->findChild<QWidget*>(QStringLiteral("windowTitleBar")), nullptr);
    EXPECT_NE(root->findChild<QWidget*>(QStringLiteral("windowButton:close")), nullptr);
    // The built-in brand has a panel and no login is stored: the spinner,
    // then the sign-in page.
    EXPECT_TRUE(loopUntil([&] {
      return root->findChild<QWidget*>(QStringLiteral("loginScreen")) != nullptr;
    }));
    EXPECT_EQ(window->isVisible(), !tray);
    // The sign-in page's sign-up settings come in before the window goes:
    // the module is never torn down, so a request still open when the
    // program ends would never be freed.
    EXPECT_TRUE(loopUntil([] { return app::GuestConfig::last().has_value(); }));
    if (!tray) {
      // The diagnostics report reaches the runner through the module's
      // own connection channel.
      QWidget* page = root->findChild<QWidget*>(QStringLiteral("loginScreen"));
      ASSERT_NE(page, nullptr);
      app::spawn(app::DiagnosticsDialog::show(page), QStringLiteral("diagnostics"));
      QPlainTextEdit* report = nullptr;
      EXPECT_TRUE(loopUntil([&] {
        report = root->findChild<QPlainTextEdit*>(QString::fromLatin1(app::DiagnosticsDialog::kReportName));
        return report != nullptr;
      }));
      if (report) {
        EXPECT_TRUE(report->toPlainText().contains(QStringLiteral("==== App 诊断 ====")));
      }
    }
    window->hide();
  }
}

}  // namespace
}  // namespace tarnwick
