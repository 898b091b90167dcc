// The desktop runner with the application module, as runner/main.cpp starts
// them, for the start-up benchmark: the same runner shell, module, fonts and
// libraries, with the brand's panel at the address in
// TARNWICK_BENCH_PANEL (the benchmark's stand-in panel on a free port) and
// two marks on standard error (start_mark.h):
//
//   start-mark: first-frame ...        the window's first frame
//   start-mark: home-interactive ...   the first frame of the home page with
//                                      TARNWICK_BENCH_HOME_SERVERS servers

#include <QApplication>
#include <nlohmann/json.hpp>

#include "app/app_entry.h"
#include "app/base/brand_config.h"
#include "app/net/brand_config_loader.h"
#include "app/screens/home/home_page.h"
#include "app/ui/shell/start_up.h"
#include "bench/start_mark.h"
#include "runner/shell/runner_shell.h"

namespace {

using namespace tarnwick;

void StartMarkedApplication(bridge::Engine& engine, const QStringList& arguments) {
  // Held outside the step, which the start-up's coroutine may destroy twice
  // (GCC 12): the step owns nothing with a destructor.
  static const std::string panel = qEnvironmentVariable("TARNWICK_BENCH_PANEL").toStdString();
  static const qsizetype servers = qEnvironmentVariableIntValue("TARNWICK_BENCH_HOME_SERVERS");
  app::StartUpSteps steps = app::StartUpSteps::standard();
  if (!panel.empty()) {
    steps.loadBrand = [] {
      nlohmann::ordered_json asset = *app::BrandConfig::localRaw();
      asset["airport"]["apiBaseUrl"] = nlohmann::ordered_json::array({panel});
      return app::BrandConfigLoader::loadWith(asset);
    };
  }
  new bench::PaintMark("first-frame", [](QObject* watched) { return watched->isWidgetType(); });
  if (servers > 0) {
    // A page covered by its children gets no paint event of its own: any
    // widget painted inside it counts. By class name: this program and the
    // module each have the page's meta-object.
    new bench::PaintMark("home-interactive", [](QObject* watched) {
      for (QObject* object = watched; object != nullptr; object = object->parent()) {
        if (object->inherits("tarnwick::app::HomePage")) {
          return static_cast<app::HomePage*>(object)->state().connection().nodes().size() >=
                 servers;
        }
      }
      return false;
    });
  }
  app::startApplicationWith(engine, arguments, std::move(steps));
}

}  // namespace

int main(int argc, char** argv) {
  return runner::RunnerMain(argc, argv, &StartMarkedApplication);
}
