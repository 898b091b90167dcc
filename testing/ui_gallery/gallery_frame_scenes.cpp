// The scenes of the application's frame: the window chrome, the main shell
// with each of its pages (side navigation on the wide shots, tab bar on the
// narrow one) against the gallery's scripted connection, the sign-in page
// of the built-in brand, and the seal in every mood and form.

#include <QEnterEvent>
#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/async/current_scheduler.h"
#include "app/async/installed.h"
#include "app/async/real_scheduler.h"
#include "app/panel/auth_lost.h"
#include "app/ui/glass.h"
#include "app/ui/seal_logo.h"
#include "app/screens/home/home_page.h"
#include "app/screens/nodes/nodes_page.h"
#include "app/screens/orders/orders_page.h"
#include "app/screens/plans/plans_page.h"
#include "app/screens/sign_in/login_screen.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/shell/main_shell.h"
#include "app/ui/shell/tarnwick_app.h"
#include "app/ui/toasts.h"
#include "app/ui/shell/window_title_bar.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"
#include "testing/ui_gallery/gallery.h"
#include "testing/ui_gallery/gallery_pages.h"

namespace tarnwick::gallery {
namespace {

using app::SealLogo;
using app::SealMood;
using app::TextLabel;
using app::TextStyle;

// The shell starts timers and listens for a lost login; the gallery makes
// those services once, as start-up would.
void ensureShellServices() {
  if (!app::installedScheduler()) app::setScheduler(new app::RealScheduler);
  if (!app::Installed<app::AuthLost>::current()) {
    app::Installed<app::AuthLost>::set(new app::AuthLost);
  }
}

app::BrandConfig galleryBrand() {
  app::BrandConfig config;
  config.appName = QStringLiteral("枭舟");
  config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:18080")};
  return config;
}

// The frameless window: title bar above `page`, the resize edges around.
QWidget* window(QWidget* page, const QString& appName = galleryBrand().appName) {
  auto* column = new QWidget;
  auto* rows = new QVBoxLayout(column);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  rows->addWidget(new app::WindowTitleBar(appName));
  rows->addWidget(page, 1);
  return new app::WindowResizeEdges(column);
}

}  // namespace

namespace {

// The shell's pages as the program builds them, on the gallery's connection.
QWidget* realPage(int index, const app::ShellPageContext& c,
                  const std::shared_ptr<app::FakeVpnController>& fake, QObject* owner) {
  switch (index) {
    case app::kHomePage: {
      app::HomePageDeps deps;
      deps.config = fake->config();
      deps.connection = fake;
      const auto goTab = c.goTab;
      deps.onGoStore = [goTab] { goTab(app::kPlansPage); };
      deps.onOpenSubscription = [goTab] { goTab(app::kSubscriptionPage); };
      return new app::HomePage(std::move(deps));
    }
    case app::kNodesPage:
      return new app::NodesPage([] {}, fake, []() -> QCoro::Task<> { co_return; });
    case app::kSubscriptionPage: {
      app::AirportSession record = *fake->state.session;
      record.planName = QStringLiteral("Pro 100G");
      return new app::SubscriptionPage(subscriptionDeps(fake, record, 0));
    }
    case app::kPlansPage: {
      app::PlansPageDeps deps;
      deps.fetchPlans = []() -> QCoro::Task<std::optional<QList<app::Plan>>> { co_return shopPlans(); };
      deps.fetchUserInfo = []() -> QCoro::Task<std::optional<app::UserInfo>> {
        app::UserInfo info;
        info.balance = 1250;
        co_return info;
      };
      return new app::PlansPage(std::move(deps), fake);
    }
    case app::kOrdersPage: {
      app::OrdersPageDeps deps;
      deps.fetchOrders = []() -> QCoro::Task<std::optional<QList<app::Order>>> {
        co_return everyStatus();
      };
      return new app::OrdersPage(std::move(deps));
    }
    case app::kSettingsPage:
      return new app::SettingsPage(settingsDeps(fake, owner));
    default:
      return nullptr;
  }
}

}  // namespace

QWidget* shellOnBackground(int tab) {
  ensureShellServices();
  auto fake = connectedWithAccount();
  fake->state.config = galleryBrand();
  // The stand-ins of the pages (the runner's end of the channel) go with
  // the shell.
  auto* owner = new QObject;
  app::ShellSeams seams;
  seams.readEmail = []() -> QCoro::Task<QString> { co_return QStringLiteral("reader@example.com"); };
  seams.supportVisible = [](const app::BrandConfig&) { return true; };
  seams.openSupport = [](QWidget*, const app::BrandConfig&) {};
  seams.page = [fake, owner](int index, const app::ShellPageContext& c) {
    return realPage(index, c, fake, owner);
  };
  auto* shell = new app::MainShell(galleryBrand(), [] {}, seams);
  shell->goTab(tab);
  QCoreApplication::processEvents();  // the e-mail and the pages' first loads arrive
  auto* background = new app::AuroraBackground(shell);
  owner->setParent(background);
  return background;
}

QWidget* frameWindow(QWidget* page) { return window(page); }

namespace {

QWidget* shellScene(int tab) { return window(shellOnBackground(tab)); }

// The sign-in page of the built-in brand (its asset), as the gate shows it,
// offline; with `closeHint`, the window closed to the tray on a desktop
// without notifications, the hint showing in the window before it hides.
QWidget* signInPage(bool closeHint) {
  if (!app::installedScheduler()) app::setScheduler(new app::RealScheduler);
  app::AuthPageSeams seams;
  seams.readEmail = []() -> QCoro::Task<QString> { co_return QString(); };
  seams.fetchGuest = []() -> QCoro::Task<std::optional<app::GuestConfig>> { co_return std::nullopt; };
  QCoro::Task<app::BrandConfig> loading = app::BrandConfig::loadLocal();
  const app::BrandConfig brand = QCoro::waitFor(loading);
  auto* screen = new app::LoginScreen(brand, [] {}, seams);
  QCoreApplication::processEvents();
  if (!closeHint) return window(new app::AuroraBackground(screen), brand.appName);
  auto* stack = new app::RootPageStack;
  stack->setPage(new app::AuroraBackground(screen));
  (new app::SnackBarHost(stack))->replace(app::TarnwickApp::closeHintText());
  return window(stack, brand.appName);
}

QWidget* signInScene(QSize) { return signInPage(false); }

void hover(QWidget* w) {
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(w, &enter);
}

// Title bars in their states: at rest, minimise hovered, close hovered,
// and maximised (restore glyph).
QWidget* chromeScene(QSize) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(18);
  const char* captions[] = {"at rest", "minimise hovered", "close hovered", "maximised"};
  for (int i = 0; i < 4; ++i) {
    auto* caption = new TextLabel(QString::fromLatin1(captions[i]), TextStyle{12});
    caption->setColour([] { return QColor::fromRgba(app::kPalette().inkSoft); });
    column->addWidget(caption);
    auto* bar = new app::WindowTitleBar(galleryBrand().appName);
    if (i == 1) hover(bar->buttons()[0]);
    if (i == 2) hover(bar->buttons()[2]);
    if (i == 3) bar->buttons()[1]->set(QStringLiteral("restore"), app::Glyph::restore);
    column->addWidget(bar);
  }
  column->addStretch();
  return window(new app::AuroraBackground(page));
}

QWidget* sealScene(QSize) {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setSpacing(16);
  const std::pair<SealMood, const char*> moods[] = {{SealMood::idle, "idle"},
                                                    {SealMood::waiting, "waiting"},
                                                    {SealMood::logo, "logo"},
                                                    {SealMood::stamped, "stamped"}};
  int column = 0;
  for (const auto& [mood, name] : moods) {
    auto* caption = new TextLabel(QString::fromLatin1(name), TextStyle{12, 700});
    grid->addWidget(caption, 0, column, Qt::AlignHCenter);
    grid->addWidget(new SealLogo(88, mood, false), 1, column, Qt::AlignHCenter);
    grid->addWidget(new SealLogo(56, mood, true), 2, column, Qt::AlignHCenter);
    ++column;
  }
  // The sizes the screens use: title bar, account row, brand mark, side
  // navigation, subscription card.
  auto* sizes = new QHBoxLayout;
  sizes->setSpacing(14);
  sizes->addWidget(new SealLogo(18, SealMood::logo, true), 0, Qt::AlignBottom);
  sizes->addWidget(new SealLogo(24, SealMood::logo, true), 0, Qt::AlignBottom);
  sizes->addWidget(new app::BrandMark(30), 0, Qt::AlignBottom);
  sizes->addWidget(new SealLogo(46, SealMood::logo, false), 0, Qt::AlignBottom);
  sizes->addWidget(new SealLogo(54, SealMood::logo, false), 0, Qt::AlignBottom);
  sizes->addStretch();
  grid->addLayout(sizes, 3, 0, 1, 4);
  grid->setRowStretch(4, 1);
  return window(new app::AuroraBackground(page));
}

}  // namespace

void registerFrameScenes() {
  const char* pages[] = {"home", "nodes", "subscription", "plans", "orders", "settings"};
  for (int tab = 0; tab < app::kShellPageCount; ++tab) {
    addScene(Scene{QStringLiteral("frame_shell_") + QString::fromLatin1(pages[tab]),
                   [tab](QSize) { return shellScene(tab); }});
  }
  addScene(Scene{QStringLiteral("frame_sign_in"), signInScene});
  addScene(Scene{QStringLiteral("frame_sign_in_close_hint"), [](QSize) { return signInPage(true); }});
  addScene(Scene{QStringLiteral("frame_chrome"), chromeScene});
  addScene(Scene{QStringLiteral("frame_seal"), sealScene});
}

}  // namespace tarnwick::gallery
