// The desktop runner with the application module, as runner/main.cpp starts
// them, for the start-up benchmark: the same runner shell, module, fonts and
// libraries, with the brand's panel at the address in
// TARNWICK_BENCH_PANEL (the benchmark's stand-in panel on a free port) and
// two marks on standard error (start_mark.h):
//
//   start-mark: first-frame ...        the window's first frame
//   start-mark: home-interactive ...   the first frame of the home page with
//                                      TARNWICK_BENCH_HOME_SERVERS servers
//   start-mark: connected ...          with TARNWICK_BENCH_CONNECT set: the
//                                      home page's connection, asked to
//                                      connect at that frame as the connect
//                                      button does, is connected

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/app_entry.h"
#include "app/async/spawn.h"
#include "app/base/brand_config.h"
#include "app/net/brand_config_loader.h"
#include "app/screens/home/home_page.h"
#include "app/ui/shell/start_up.h"
#include "bench/start_mark.h"
#include "runner/shell/runner_shell.h"

namespace {

using namespace tarnwick;

// Asks the page's connection to connect and marks the first notification
// that finds it connected; then listens no more, so the program at rest is
// as it ships.
void ConnectAndMark(app::HomePage* page) {
  const std::shared_ptr<app::ScreenConnection> connection = page->state().connectionPtr();
  auto* listening = new QMetaObject::Connection;
  *listening = QObject::connect(connection.get(), &app::ScreenConnection::changed,
                                connection.get(), [connection = connection.get(), listening] {
                                  if (connection->status() != QStringLiteral("connected")) return;
                                  QObject::disconnect(*listening);
                                  delete listening;
                                  std::fprintf(stderr, "%sconnected rss_kib=%ld\n",
                                               bench::kStartMarkPrefix, bench::ResidentKib());
                                  std::fflush(stderr);
                                });
  app::spawn(connection->connect(), QStringLiteral("bench connect"));
}

void StartMarkedApplication(bridge::Engine& engine, const QStringList& arguments) {
  // Held outside the step, which the start-up's coroutine may destroy twice
  // (GCC 12): the step owns nothing with a destructor.
  static const std::string panel = qEnvironmentVariable("TARNWICK_BENCH_PANEL").toStdString();
  static const qsizetype servers = qEnvironmentVariableIntValue("TARNWICK_BENCH_HOME_SERVERS");
  static const bool connect = !qEnvironmentVariableIsEmpty("TARNWICK_BENCH_CONNECT");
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
          auto* page = static_cast<app::HomePage*>(object);
          if (page->state().connection().nodes().size() < servers) return false;
          if (connect) {
            QTimer::singleShot(0, page, [page] { ConnectAndMark(page); });
          }
          return true;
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
