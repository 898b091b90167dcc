// The account pages in Simplified Chinese and English: the subscription page
// without a record, with a plan at 89 % and at 95 % of its traffic, and
// with no plan; the settings page in the TUN and the fast way, with an
// autostart change running and with one the runner refused, and scrolled to
// its end (the version as the runner answers it).

#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <memory>
#include <optional>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/l10n/app_loc.h"
#include "app/connection/vpn_bridge.h"
#include "app/screens/settings/settings_page.h"
#include "app/screens/settings/settings_rows.h"
#include "app/screens/subscription/subscription_page.h"
#include "app/testing/fake_vpn_host.h"
#include "app/ui/controls.h"
#include "app/ui/toasts.h"
#include "bridge/engine.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/ui/glass.h"
#include "app/ui/overlay_routes.h"
#include "runner/vpn_channel/app_version.h"
#include "testing/ui_gallery/gallery.h"
#include "testing/ui_gallery/gallery_pages.h"

namespace tarnwick::gallery {
namespace {

using app::AirportSession;
using app::FakeVpnController;

constexpr qint64 kGiB = 1073741824LL;

struct Language {
  const char* suffix;
  const char* code;
};
constexpr Language kLanguages[] = {{"zh", "zh"}, {"en", "en"}};

app::BrandConfig accountBrand() {
  app::BrandConfig config;
  config.appName = QStringLiteral("枭舟");
  config.airportName = QStringLiteral("枭舟加速");
  config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:18080")};
  return config;
}

// The page on the root page stack in the window frame.
QWidget* pageWindow(QWidget* page) {
  auto* stack = new app::RootPageStack;
  stack->setPage(new app::AuroraBackground(page));
  return frameWindow(stack);
}

std::optional<AirportSession> planAt(qint64 usedGiB) {
  AirportSession s;
  s.planName = QStringLiteral("Pro 100G");
  s.used = usedGiB * kGiB + 123456789;
  s.total = 100 * kGiB;
  s.expiredAt = 1798675200;  // 2026-12-31
  s.planId = 3;
  s.planIdKnown = true;
  return s;
}

std::optional<AirportSession> noPlan() {
  AirportSession s;
  s.planId = 0;
  s.planIdKnown = true;
  return s;
}

// Shows `window` at `size` until its page's first loads have landed and
// the layouts have followed them.
QWidget* settled(QWidget* window, QSize size) {
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->resize(size);
  window->show();
  for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
  return window;
}

QWidget* subscriptionScene(QSize size, const QString& language,
                           std::optional<AirportSession> record, qint64 nodesAt) {
  if (!app::installedScheduler()) app::setScheduler(new app::RealScheduler);
  auto* hold = new LanguageHold(language, nullptr);
  auto fake = std::make_shared<FakeVpnController>();
  fake->state.config = accountBrand();
  fake->state.nodes = FakeVpnController::someNodes(12);
  QWidget* window =
      pageWindow(new app::SubscriptionPage(subscriptionDeps(fake, std::move(record), nodesAt)));
  hold->setParent(window);
  return settled(window, size);
}

// The runner's end of "bridge/vpn" for one shot, gone with the shot.
class RunnerHold : public QObject {
 public:
  explicit RunnerHold(QObject* shot) : QObject(shot) {}
  // Every call the page made ends before the bridge goes, so the page's
  // step awaiting it ends (the page went first) instead of waiting for good:
  // a request still on its way (a scene that did not wait for the version)
  // reaches the stand-in runner, which answers it; a change the runner still
  // holds is answered as it goes; and the answers are delivered while the
  // bridge is still here. Dropped with the engine, either would leave the
  // step suspended for good.
  ~RunnerHold() override {
    QCoreApplication::sendPostedEvents(&engine.hostMessenger(), QEvent::MetaCall);
    runner.reset();
    QCoreApplication::sendPostedEvents(&engine.appMessenger(), QEvent::MetaCall);
  }
  bridge::Engine engine;
  app::VpnBridge vpn{engine.appMessenger()};
  std::optional<app::FakeVpnHost> runner{std::in_place, engine};
};

struct SettingsShot {
  const char* name;
  bool busy;     // an autostart change is running
  bool refused;  // the runner refused the change
  const char* way;
  bool atEnd = false;  // scrolled to the end: the version and the logout
};

QWidget* settingsScene(QSize size, const QString& language, const SettingsShot& shot) {
  if (!app::installedScheduler()) app::setScheduler(new app::RealScheduler);
  auto* hold = new LanguageHold(language, nullptr);
  auto fake = std::make_shared<FakeVpnController>();
  app::BrandConfig config = accountBrand();
  config.crispId = QStringLiteral("gallery-chat");
  config.websiteUrls = {QStringLiteral("https://example.test")};
  fake->state.config = config;
  fake->state.way = QString::fromLatin1(shot.way);
  if (fake->state.way == u"fast") {
    fake->state.fastRunning = true;
    fake->state.fastPort = 17890;
  }
  app::FakeVpnHost* runner = nullptr;
  app::SettingsPageDeps deps = settingsDeps(fake, hold, &runner);
  runner->script(
      "autoStartSet", shot.busy ? app::ScriptedAnswer::never()
                                : app::ScriptedAnswer::value(!shot.refused));
  auto* stack = new app::RootPageStack;
  new app::SnackBarHost(stack);
  auto* page = new app::SettingsPage(std::move(deps));
  stack->setPage(new app::AuroraBackground(page));
  QWidget* window = frameWindow(stack);
  hold->setParent(window);
  settled(window, size);
  if (shot.busy || shot.refused) page->autoStartRow()->toggle()->click();
  if (shot.atEnd) {
    for (auto* scroll : page->findChildren<QScrollArea*>()) {
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }
  }
  return settled(window, size);
}

}  // namespace

app::SubscriptionPageDeps subscriptionDeps(std::shared_ptr<FakeVpnController> fake,
                                           std::optional<AirportSession> record, qint64 nodesAt) {
  app::SubscriptionPageDeps deps;
  deps.config = fake->state.config;
  deps.connection = fake;
  deps.onUpdateSub = []() -> QCoro::Task<> { co_return; };
  deps.onRenew = [](QWidget*, qint64, app::PageToast) -> QCoro::Task<> { co_return; };
  const QString email = record ? QStringLiteral("reader@example.com") : QString();
  deps.source.readEmail = [email]() -> QCoro::Task<QString> { co_return email; };
  deps.source.readSession = [record]() -> QCoro::Task<std::optional<AirportSession>> {
    co_return record;
  };
  deps.source.readNodesUpdatedAt = [nodesAt]() -> QCoro::Task<qint64> { co_return nodesAt; };
  deps.source.refresh = [](bool) -> QCoro::Task<std::optional<AirportSession>> {
    co_return std::nullopt;
  };
  deps.source.userInfo = [](bool) -> QCoro::Task<std::optional<app::UserInfo>> {
    co_return std::nullopt;
  };
  return deps;
}

app::SettingsPageDeps settingsDeps(std::shared_ptr<FakeVpnController> fake, QObject* owner,
                                   app::FakeVpnHost** runnerOut) {
  auto* runner = new RunnerHold(owner);
  if (runnerOut) *runnerOut = &*runner->runner;
  // The version as the runner itself answers it.
  const runner::AppVersionInfo version = runner::ReadAppVersion();
  bridge::EncodableMap answer;
  answer[bridge::EncodableValue("name")] = bridge::EncodableValue(version.name);
  answer[bridge::EncodableValue("code")] = bridge::EncodableValue(version.code);
  runner->runner->script("appVersion", app::ScriptedAnswer::value(bridge::EncodableValue(answer)));
  app::SettingsPageDeps deps;
  deps.config = fake->state.config;
  deps.connection = fake;
  deps.vpn = &runner->vpn;
  deps.readAutoReconnect = []() -> QCoro::Task<bool> { co_return true; };
  return deps;
}

void registerAccountScenes() {
  for (const Language& language : kLanguages) {
    const QString code = QString::fromLatin1(language.code);
    const QString suffix = QStringLiteral("_") + QString::fromLatin1(language.suffix);
    // 2025-06-15 09:30 local.
    const qint64 synced = QDateTime(QDate(2025, 6, 15), QTime(9, 30)).toMSecsSinceEpoch();
    addScene({QStringLiteral("subscription_no_record") + suffix,
              [code](QSize size) { return subscriptionScene(size, code, std::nullopt, 0); }});
    addScene({QStringLiteral("subscription_plan_89") + suffix,
              [code, synced](QSize size) {
                return subscriptionScene(size, code, planAt(89), synced);
              }});
    addScene({QStringLiteral("subscription_plan_95") + suffix,
              [code, synced](QSize size) {
                return subscriptionScene(size, code, planAt(95), synced);
              }});
    addScene({QStringLiteral("subscription_no_plan") + suffix,
              [code](QSize size) { return subscriptionScene(size, code, noPlan(), 0); }});
    const SettingsShot shots[] = {
        {"settings", false, false, "tun"},
        {"settings_fast", false, false, "fast"},
        {"settings_autostart_busy", true, false, "tun"},
        {"settings_autostart_refused", false, true, "tun"},
        {"settings_about", false, false, "tun", true},
    };
    for (const SettingsShot& shot : shots) {
      addScene({QString::fromLatin1(shot.name) + suffix,
                [code, shot](QSize size) { return settingsScene(size, code, shot); }});
    }
  }
}

}  // namespace tarnwick::gallery
