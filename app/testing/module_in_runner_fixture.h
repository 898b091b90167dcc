#pragma once

// The whole module in the runner's own window and channels, with the
// built-in brand pointing at a stand-in panel, without fast mode: what the
// module's start tests share (whole_app_fixture.h runs it with fast mode).
//
//   testing::TempHome home;
//   writeStoredPrefs(home, {{"airport_token", ...}});   // whole_app_fixture.h
//   runner::AppWindow* window = startModuleInRunner(panel.httpUrl(), true);

#include <QString>

#include "app/app_entry.h"
#include "app/net/brand_config_loader.h"
#include "app/testing/whole_app_fixture.h"
#include "app/ui/shell/start_up.h"
#include "bridge/engine.h"
#include "runner/shell/app_window.h"
#include "runner/shell/secret_channel.h"
#include "runner/shell/window_channel.h"
#include "runner/vpn_channel/runner_services.h"

namespace tarnwick::testing {

// Starts the module as the built-in brand with `panelBase` as its panel,
// in a window of the runner (hidden when `hidden`); nullptr when the window
// could not be made. The window lives on, as in the program.
inline runner::AppWindow* startModuleInRunner(const QString& panelBase, bool hidden) {
  // The address is held outside the step: the start-up hands its brand step
  // to a coroutine as a closure made inside a co_await expression, which
  // GCC 12 destroys twice, so a step may own nothing with a destructor.
  static QString base;
  base = panelBase;
  static app::StartUpSteps steps;
  steps = app::StartUpSteps::standard();
  steps.loadBrand = [] {
    auto asset = *app::BrandConfig::localRaw();
    asset["airport"]["apiBaseUrl"] = decltype(asset)::array({base.toStdString()});
    return app::BrandConfigLoader::loadWith(asset);
  };
  static runner::AppWindow* window = nullptr;
  window = new runner::AppWindow([](bridge::Engine& engine) {
    if (!runner::StartVpnChannel(engine, nullptr)) return false;
    runner::RegisterWindowChannel(engine, window);
    runner::RegisterSecretChannel(engine);
    app::startApplicationWith(engine, {}, std::move(steps));
    return true;
  });
  window->setStartHidden(hidden);
  if (!window->createHostWindow(QStringLiteral("Tarnwick"), runner::WindowRect{0, 0, 1000, 700}))
    return nullptr;
  return window;
}

}  // namespace tarnwick::testing
