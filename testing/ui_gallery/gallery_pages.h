#pragma once

// The shell's real pages with the gallery's stand-ins (a scripted connection
// with an account, the shop's plans and orders, a stand-in runner), so the
// frame scenes show the pages the program shows.

#include <QList>
#include <QObject>
#include <memory>

#include "app/l10n/app_loc.h"
#include "app/panel/airport_api.h"
#include "app/screens/settings/settings_page.h"
#include "app/screens/subscription/subscription_page.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/fake_vpn_host.h"

namespace tarnwick::gallery {

// Sets the catalogue of `language` for one shot: until the shot's widget
// goes, then back to the default.
class LanguageHold : public QObject {
 public:
  LanguageHold(const QString& language, QObject* shot) : QObject(shot) {
    app::setL(&app::lookupAppLoc(app::AppLocale(language)));
  }
  ~LanguageHold() override { app::setL(nullptr); }
};

// Connected to the first of six servers, with a plan a third used.
std::shared_ptr<app::FakeVpnController> connectedWithAccount();
// The shop's five plans and one order of every status.
QList<app::Plan> shopPlans();
QList<app::Order> everyStatus();
// The subscription page's account as `record` with its servers updated at
// `nodesAt` (0: never), without a panel.
app::SubscriptionPageDeps subscriptionDeps(std::shared_ptr<app::FakeVpnController> fake,
                                           std::optional<app::AirportSession> record, qint64 nodesAt);
// The settings page against a stand-in runner that lives as long as
// `owner` and answers "appVersion" as the real runner does; `runner`, when
// given, receives it for more scripts.
app::SettingsPageDeps settingsDeps(std::shared_ptr<app::FakeVpnController> fake, QObject* owner,
                                   app::FakeVpnHost** runner = nullptr);

}  // namespace tarnwick::gallery
