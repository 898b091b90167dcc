// The home page against a scripted connection: disconnected, connecting,
// connected with a whole account and announcements, a failed connect with
// its dialog, a failure with a long message (English and German), the
// reconnect after a server update, an account before its first record,
// and a brand without a panel (the manual subscription row).

#include <memory>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/connection/win_strings.h"
#include "app/l10n/app_loc.h"
#include "app/screens/home/home_page.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/shell_scopes.h"
#include "testing/ui_gallery/gallery.h"
#include "testing/ui_gallery/gallery_pages.h"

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

// A panel account with a plan a third used, expiring in 40 days, three of
// five devices online and some traffic.
void withAccount(FakeVpnController& fake) {
  app::AirportSession session;
  session.planName = QStringLiteral("季度 · 标准套餐");
  session.total = qint64(200) << 30;
  session.used = qint64(67) << 30;
  session.expiredAt = app::scheduler().wallMs() / 1000 + 40 * 86400;
  session.planId = 3;
  session.planIdKnown = true;
  fake.state.session = session;
  fake.state.aliveIp = 3;
  fake.state.deviceLimit = 5;
  fake.state.downRate = 2.4 * 1024 * 1024;
  fake.state.upRate = 310 * 1024;
  fake.state.downHistory = {0, 120000, 900000, 2400000, 1800000, 2600000, 2500000};
  fake.state.upHistory = {0, 20000, 90000, 310000, 200000, 280000, 317000};
}

app::Observable<QList<app::Notice>>& someNotices() {
  static app::Observable<QList<app::Notice>> notices(
      QList<app::Notice>{{QStringLiteral("十二月维护通知：香港节点将于周五凌晨升级"), {}, {}},
                         {QStringLiteral("新年套餐八折"), {}, {}}});
  return notices;
}

// The page on the root page stack (dialogs open over it) in the window
// frame, as the program places it: in panel mode the shell holds it
// (here without a bottom tab bar); a brand without a panel has no shell,
// the root gate shows the page alone.
QWidget* homeWindow(std::shared_ptr<FakeVpnController> fake, app::RootPageStack** stackOut = nullptr,
                    bool notices = false) {
  if (!app::installedScheduler()) app::setScheduler(new app::RealScheduler);
  app::HomePageDeps deps;
  deps.config = fake->config();
  deps.connection = fake;
  deps.onOpenSubscription = [] {};
  if (notices) deps.notices = &someNotices();
  auto* stack = new app::RootPageStack;
  const bool panel = deps.config.airportMode();
  auto* page = new app::AuroraBackground(new app::HomePage(std::move(deps)));
  if (panel) {
    auto* chrome = new app::ShellChrome(false);
    chrome->setContent(page);
    stack->setPage(chrome);
  } else {
    stack->setPage(page);
  }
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
  // The core log's path as a user's machine names it, not the test home's.
  const QString body =
      app::connectFailedBodyFor(fake->state.message, true, true,
                                QStringLiteral("~/.local/share/Tarnwick/fastmode/core.log"));
  stack->push([body](app::OverlayRoute* route) {
    return new app::GlassDialog(
        app::L().homeConnectFailedTitle(), app::GlassDialog::text(body),
        {new app::GlassDialogAction(app::L().ok(), [route] { route->pop(true); })});
  });
  return window;
}

// A fast-mode connect that failed on this machine, with the longest of the
// failure texts under the cards in `language`.
QWidget* failedLongScene(const QString& language) {
  auto* hold = new LanguageHold(language, nullptr);
  auto fake = connection(QStringLiteral("disconnected"));
  withAccount(*fake);
  fake->state.way = QStringLiteral("fast");
  for (const char* code : {"core_exited_early", "core_spawn_failed", "identity_query_failed"}) {
    const QString text = app::L().vpnConnectFailedWhy(
        app::arg::Reason{*app::WinStrings::forCode(QString::fromLatin1(code))});
    if (text.size() > fake->state.message.size()) fake->state.message = text;
  }
  QWidget* window = homeWindow(fake);
  hold->setParent(window);
  return window;
}

}  // namespace

std::shared_ptr<FakeVpnController> connectedWithAccount() {
  auto fake = connection(QStringLiteral("connected"));
  withAccount(*fake);
  return fake;
}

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
              withAccount(*fake);
              return homeWindow(fake, nullptr, true);
            }});
  addScene({QStringLiteral("home_expiring_long_name"), [](QSize) {
              auto fake = connection(QStringLiteral("disconnected"));
              withAccount(*fake);
              fake->state.config.appName = QStringLiteral("Tarnwick Secure Access Professional");
              fake->state.session->expiredAt = app::scheduler().wallMs() / 1000 + 3 * 86400;
              fake->state.nodes[0].name = QStringLiteral("Hong Kong 01 · IPLC premium dedicated line");
              return homeWindow(fake);
            }});
  addScene({QStringLiteral("home_no_record"), [](QSize) {
              return homeWindow(connection(QStringLiteral("disconnected")));
            }});
  addScene({QStringLiteral("home_manual_subscription"), [](QSize) {
              auto fake = std::make_shared<FakeVpnController>(false);
              fake->state.nodes = FakeVpnController::someNodes(3);
              fake->state.statusText = app::L().vpnStatusDisconnected();
              fake->state.subUrl = QStringLiteral("https://sub.example.net/s/abc");
              fake->state.subUpdating = true;
              return homeWindow(fake);
            }});
  addScene({QStringLiteral("home_failed"), failedScene});
  for (const char* language : {"en", "de"}) {
    addScene({QStringLiteral("home_failed_long_message_") + QLatin1String(language),
              [language](QSize) { return failedLongScene(QString::fromLatin1(language)); }});
  }
  addScene({QStringLiteral("home_reconnecting"), [](QSize) {
              auto fake = connection(QStringLiteral("connecting"));
              fake->state.reconnecting = true;
              fake->state.message = app::L().homeSubReconnecting();
              return homeWindow(fake);
            }});
}

}  // namespace tarnwick::gallery
