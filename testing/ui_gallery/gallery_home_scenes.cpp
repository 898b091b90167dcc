// The home page on the connect road, against a scripted connection:
// disconnected, connecting, connected, a failed connect with its dialog,
// and the reconnect after a server update.

#include <memory>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/l10n/app_loc.h"
#include "app/screens/home/home_page.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

using app::FakeVpnController;

std::shared_ptr<FakeVpnController> connection(const QString& status) {
  auto fake = std::make_shared<FakeVpnController>();
  fake->state.nodes = FakeVpnController::someNodes(6);
  fake->state.nodes[0].name = QStringLiteral("香港 01 · IPLC");
  fake->state.selected = 0;
  fake->state.status = status;
  fake->state.statusText = status == u"connected"     ? app::L().connected()
                           : status == u"connecting"  ? app::L().vpnStatusConnecting()
                           : app::L().vpnStatusDisconnected();
  if (status == u"connected") {
    fake->state.connectedSince = app::scheduler().wallMs() - (3600 + 2 * 60 + 3) * 1000;
  }
  return fake;
}

// The page on the root page stack (dialogs open over it) in the window frame.
QWidget* homeWindow(std::shared_ptr<FakeVpnController> fake, app::RootPageStack** stackOut = nullptr) {
  if (!app::installedScheduler()) app::setScheduler(new app::RealScheduler);
  app::HomePageDeps deps;
  deps.config = fake->config();
  deps.connection = fake;
  auto* stack = new app::RootPageStack;
  stack->setPage(new app::AuroraBackground(new app::HomePage(std::move(deps))));
  if (stackOut) *stackOut = stack;
  return frameWindow(stack);
}

QWidget* failedScene(QSize) {
  auto fake = connection(QStringLiteral("disconnected"));
  fake->state.way = QStringLiteral("fast");
  fake->state.mode = QStringLiteral("Global");
  fake->state.message = QStringLiteral("快速模式启动失败：端口被占用");
  app::RootPageStack* stack = nullptr;
  QWidget* window = homeWindow(fake, &stack);
  const QString body = app::connectFailedBodyFor(fake->state.message, true, true);
  stack->push([body](app::OverlayRoute* route) {
    return new app::GlassDialog(
        app::L().homeConnectFailedTitle(), app::GlassDialog::text(body),
        {new app::GlassDialogAction(app::L().ok(), [route] { route->pop(true); })});
  });
  return window;
}

}  // namespace

void registerHomeScenes() {
  addScene({QStringLiteral("home_disconnected"),
            [](QSize) { return homeWindow(connection(QStringLiteral("disconnected"))); }});
  addScene({QStringLiteral("home_connecting"), [](QSize) {
              auto fake = connection(QStringLiteral("connecting"));
              fake->state.busy = true;
              fake->state.message = app::L().vpnConnectingPleaseWait();
              return homeWindow(fake);
            }});
  addScene({QStringLiteral("home_connected"), [](QSize) {
              auto fake = connection(QStringLiteral("connected"));
              fake->state.customRulesOn = true;
              fake->state.customRules = {app::CustomRule{}, app::CustomRule{}};
              return homeWindow(fake);
            }});
  addScene({QStringLiteral("home_failed"), failedScene});
  addScene({QStringLiteral("home_reconnecting"), [](QSize) {
              auto fake = connection(QStringLiteral("connecting"));
              fake->state.reconnecting = true;
              fake->state.message = app::L().homeSubReconnecting();
              return homeWindow(fake);
            }});
}

}  // namespace tarnwick::gallery
