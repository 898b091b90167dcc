#include "app/app_entry.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app/async/current_scheduler.h"
#include "app/async/installed.h"
#include "app/async/real_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/brand_config.h"
#include "app/base/diag_log.h"
#include "app/base/prefs_file.h"
#include "app/base/secret_store.h"
#include "app/base/store.h"
#include "app/net/qt_http_transport.h"
#include "app/nodes/subscription_keys.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/auth_lost.h"
#include "app/ui/appearance.h"
#include "app/ui/fonts.h"
#include "app/ui/theme.h"
#include "app/ui/window_chrome.h"
#include "bridge/engine.h"

namespace tarnwick::app {

namespace {

// Placeholder root view until the application's screens exist: it tells the
// user plainly what this build does.
QWidget* makePlaceholderRoot() {
  auto* root = new QWidget;
  root->setObjectName("appRoot");
  auto* layout = new QVBoxLayout(root);
  auto* title = new QLabel(QStringLiteral("Tarnwick"), root);
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 2.0);
  font.setBold(true);
  title->setFont(font);
  auto* body = new QLabel(
      QStringLiteral("Early build: the runner hosts the application module and the two talk "
                     "through their method channels.\nThere is no sign-in, server list or "
                     "connection yet."),
      root);
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  for (QLabel* label : {title, body}) {
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }
  layout->addStretch();
  layout->insertStretch(0);
  return root;
}

// The application's long-lived services. They are made here, in start-up
// order, and handed to what needs them; nothing below makes its own.
struct Services {
  explicit Services(bridge::Engine& engine)
      : secrets(engine.appMessenger()), chrome(engine.appMessenger()) {}

  // Time first: everything after it may start timers.
  RealScheduler scheduler;
  QtHttpTransport transport;
  // The preference file under the store and the diagnostic log's ring.
  PrefsFile prefs;
  // The panel's gateway and the notice that the panel dropped the login.
  AirportGateway gateway;
  AuthLost authLost;
  // The runner's secret store, reached through the engine's messenger.
  SecretStore secrets;
  // The runner's window chrome over "bridge/window".
  WindowChrome chrome;
};

}  // namespace

void startApplication(bridge::Engine& engine, const QStringList& /*arguments*/) {
  // Never destroyed: timers, requests and log lines may run until the
  // process ends, after the runner has let go of the module.
  auto* services = new Services(engine);
  setScheduler(&services->scheduler);
  setHttpTransport(&services->transport);
  Installed<PrefsFile>::set(&services->prefs);
  Installed<AirportGateway>::set(&services->gateway);
  Installed<AuthLost>::set(&services->authLost);

  // The diagnostic log keeps its ring in the preferences and hears what
  // escapes guarded asynchronous steps.
  Store::keepDiagLogRing();
  DiagLog::installAsyncErrorSink();

  // The per-user subscription key is kept in the runner's secret store and
  // forgotten whenever the account's data is cleared.
  SubscriptionKeys::install(&services->secrets);
  // The window channel, the fonts and the theme exist before the first view;
  // the stored appearance shows as soon as the preferences answer.
  WindowChrome::install(&services->chrome);
  installFonts();
  installTheme(BrandConfig().themeColorValue());
  spawn(loadPalette(), QStringLiteral("读配色"));
  engine.setRootView(makePlaceholderRoot());
}

}  // namespace tarnwick::app
