#include "app/app_entry.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "app/async/spawn.h"
#include "app/base/brand_config.h"
#include "app/base/secret_store.h"
#include "app/nodes/subscription_keys.h"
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

}  // namespace

void startApplication(bridge::Engine& engine, const QStringList& /*arguments*/) {
  // The per-user subscription key is kept in the runner's secret store and
  // forgotten whenever the account's data is cleared.
  static std::unique_ptr<SecretStore> secrets;
  secrets = std::make_unique<SecretStore>(engine.appMessenger());
  SubscriptionKeys::install(secrets.get());
  // The window channel, the fonts and the theme exist before the first view;
  // the stored appearance shows as soon as the preferences answer.
  static std::unique_ptr<WindowChrome> chrome;
  chrome = std::make_unique<WindowChrome>(engine.appMessenger());
  WindowChrome::install(chrome.get());
  installFonts();
  installTheme(BrandConfig().themeColorValue());
  spawn(loadPalette(), QStringLiteral("读配色"));
  engine.setRootView(makePlaceholderRoot());
}

}  // namespace tarnwick::app
