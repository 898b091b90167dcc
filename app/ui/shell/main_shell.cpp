/*
 * Stacks the page wrappers in one area, puts the navigation around them and lets the selected tab
 * decide what all of them show. goTab() changes the tab, builds the page on its first visit, calls
 * sync() to pass the selection on, and then starts the entrance, whose value also drives the veil.
 * place() chooses the wide or narrow arrangement from the width alone. Callbacks handed to pages
 * and navigation may outlast the shell, so they hold it through a QPointer.
 */
#include "app/ui/shell/main_shell.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/connection/live_screen_connection.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"
#include "app/panel/auth_lost.h"
#include "app/ui/shell/glass_nav_bar.h"
#include "app/ui/shell/placeholder_page.h"
#include "app/ui/shell_scopes.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

using namespace std::chrono_literals;

// What each placeholder says until its screen exists.
QString placeholderNote(int index) {
  switch (index) {
    case kHomePage: return QStringLiteral("The connect button, the server in use and the plan's cards.");
    case kNodesPage: return QStringLiteral("Every server of the subscription with its latency.");
    case kSubscriptionPage: return QStringLiteral("The account, its plan, traffic and devices.");
    case kPlansPage: return QStringLiteral("The plans on sale and their purchase.");
    case kOrdersPage: return QStringLiteral("The account's orders and their payment.");
    case kSettingsPage: return QStringLiteral("Language, appearance, start-up and sign-out.");
  }
  return {};
}

// The page area's fade. The pages stand on the flat deep background, so
// fading them in over it is that background laid over them, less and less
// opaque. An opacity effect on the whole stack would do the same on paper,
// but it nests the cards' own effects inside it, and on a real screen the
// parts of a page that did not repaint then keep the previous page's pixels.
class PageFadeVeil : public QWidget {
 public:
  explicit PageFadeVeil(QWidget* parent) : QWidget(parent) {
    // The veil covers the whole page area, so it must let mouse events through for the page below
    // to stay usable during the fade.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }

  void setOpacity(qreal pageOpacity) {
    // A page opacity of 0.25 gives a veil of 0.75; clamping first keeps the veil between 0 and 1.
    const qreal veil = 1.0 - qBound<qreal>(0.0, pageOpacity, 1.0);
    if (veil == veil_) return;
    veil_ = veil;
    setVisible(veil_ > 0.0);
    if (veil_ > 0.0) {
      raise();
      update();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setOpacity(veil_);
    p.fillRect(rect(), kBgDeep());
  }

 private:
  qreal veil_ = 0.0;
};

}  // namespace

QList<NavItem> shellNavItems() {
  return {{Icon::house, L().navHome()},          {Icon::globe, L().navNodes()},
          {Icon::document, L().navSubscription()}, {Icon::membershipCard, L().navPlans()},
          {Icon::receipt, L().navOrders()},      {Icon::gear, L().navSettings()}};
}

QList<int> shellPhoneTabs() {
  // Settings is taken as the last navigation item, so the list is 0, 1, 2 and 5.
  return {kHomePage, kNodesPage, kSubscriptionPage, static_cast<int>(shellNavItems().size()) - 1};
}

int phoneTabPosition(int tab) {
  const QList<int> tabs = shellPhoneTabs();
  const auto at = tabs.indexOf(tab);
  // Settings (5) is found at position 3; plans (3) and orders (4) are not in the list and fall
  // back to position 2.
  return at >= 0 ? static_cast<int>(at) : static_cast<int>(tabs.indexOf(kSubscriptionPage));
}

MainShell::MainShell(BrandConfig config, std::function<void()> onLogout, ShellSeams seams,
                     QWidget* parent)
    : QWidget(parent),
      config_(std::move(config)),
      onLogout_(std::move(onLogout)),
      seams_(std::move(seams)) {
  setObjectName(QStringLiteral("mainShell"));
  pageArea_ = new QWidget;
  pageArea_->setObjectName(QStringLiteral("shellPages"));
  // All pages share the area; only the shown one is visible, under the veil.
  auto* stack = new QGridLayout(pageArea_);
  stack->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < kShellPageCount; ++i) {
    // Each wrapper starts on complete_, which this class never moves from 1; sync() gives
    // entrance_ to the selected one.
    auto* entrance = new PageEntrance(&complete_, pageArea_);
    entrance->hide();
    stack->addWidget(entrance, 0, 0);
    entrances_.append(entrance);
  }
  auto* veil = new PageFadeVeil(pageArea_);
  veil->setObjectName(QStringLiteral("pageFadeVeil"));
  stack->addWidget(veil, 0, 0);
  chrome_ = new ShellChrome(false, this);
  chrome_->setContent(pageArea_);
  sideNav_ = new SideNav(this);
  folio_ = new PageFolio(0, this);
  navBar_ = new GlassNavBar(this);

  entrance_.onValue(this, [this, veil](const QVariant&) { veil->setOpacity(pageFade()); });

  if (seams_.makeConnection) connection_ = seams_.makeConnection(config_);
  // The order matters: controller() reads connection_, so the parts must be there before the
  // screens' view is made from them, and the controller starts last.
  if (controller()) screenConnection_ = std::make_shared<LiveScreenConnection>(connection_, config_);
  if (controller()) controller()->start();

  QPointer<MainShell> self(this);
  std::function<QCoro::Task<QString>()> readEmail = seams_.readEmail;
  if (!readEmail) readEmail = [] { return Store::getEmail(); };
  // The pointer and the reader are parameters, not captures: a coroutine copies its parameters
  // into its frame, while captures would go with the temporary lambda at its first suspension.
  spawn([](QPointer<MainShell> self, std::function<QCoro::Task<QString>()> read) -> QCoro::Task<> {
    QString email;
    try {
      // Awaited by name: a temporary awaited inside a try block is
      // miscompiled by GCC 12.
      auto reading = read();
      email = co_await reading;
    } catch (...) {
      // No e-mail: the account tile stays away.
      co_return;
    }
    // The shell may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self) co_return;
    self->email_ = email;
    self->sync();
  }(self, readEmail), QStringLiteral("shellReadEmail"));

  connect(&AuthLost::instance(), &AuthLost::lost, this,
          [this] { spawn(onAuthLost(), QStringLiteral("onAuthLost")); });

  // visited_ starts with the home page alone, so only that page is built here.
  buildVisited();
  sync();
}

MainShell::~MainShell() {
  // The controller lives exactly as long as the shell.
  if (controller()) controller()->dispose();
}

qreal MainShell::pageFade() const {
  // The fade takes the entrance value from 0 to 200/720, about 0.278; after that the page is fully
  // opaque while the rest of the entrance runs on.
  return Curves::interval(Curves::easeOut(), 0.0, 200.0 / 720.0, entrance_.value().toDouble());
}

QWidget* MainShell::page(int index) const {
  if (index < 0 || index >= entrances_.size()) return nullptr;
  // The built page is found as its wrapper's first direct child widget, so no second list of pages
  // has to be kept in step.
  const auto pages = entrances_[index]->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  return pages.isEmpty() ? nullptr : pages.front();
}

ShellPageContext MainShell::pageContext() {
  ShellPageContext c;
  c.config = config_;
  c.connection = connection_;
  c.screenConnection = screenConnection_;
  QPointer<MainShell> self(this);
  c.goTab = [self](int i) {
    if (self) self->goTab(i);
  };
  c.enterTick = &enterTick_;
  c.registerSubUpdate = [self](SubUpdate update) {
    if (self) self->homeUpdateSub_ = std::move(update);
  };
  // The controller is made from this configuration, so its brand is this one.
  if (config_.airportMode()) {
    c.updateThroughHome = [self]() -> QCoro::Task<> {
      // This lambda is not a coroutine itself; it returns a task that completes at once when the
      // shell is gone.
      if (!self) return []() -> QCoro::Task<> { co_return; }();
      return self->updateThroughHome();
    };
  }
  // Read when the page is built, so a later change of plan does not alter the context an existing
  // page was given.
  c.highlightPlanId = seams_.currentPlanId ? seams_.currentPlanId(controller().get()) : 0;
  c.onLogout = onLogout_;
  return c;
}

QCoro::Task<> MainShell::updateThroughHome() {
  if (!homeUpdateSub_) co_return;
  QPointer<MainShell> self(this);
  // The copy keeps the function alive while it runs, even if another one is registered or the
  // shell goes away meanwhile.
  SubUpdate update = homeUpdateSub_;
  // Callback and task by name: GCC 12 destroys the captures of a lambda
  // made inside a co_await expression twice.
  const std::function<void()> goHome = [self] {
    if (self) self->goTab(kHomePage);
  };
  QCoro::Task<> updating = update(goHome);
  co_await updating;
}

void MainShell::buildVisited() {
  for (const int i : visited_) {
    if (page(i)) continue;
    // A missing factory and a null result both end in the placeholder, so a visited wrapper is
    // never left empty.
    QWidget* built = seams_.page ? seams_.page(i, pageContext()) : nullptr;
    if (!built) built = new PlaceholderPage(shellNavItems()[i].label, placeholderNote(i));
    entrances_[i]->setContent(built);
  }
}

void MainShell::goTab(int index) {
  if (index < 0 || index >= kShellPageCount) return;
  // This compares with the old tab, so it must come before tab_ changes. It also comes before
  // buildVisited(): on the first visit the page is built with the tick already raised and does not
  // see it change.
  if (index == kSubscriptionPage && tab_ != kSubscriptionPage) enterTick_.set(enterTick_ + 1);
  const bool same = index == tab_;
  tab_ = index;
  visited_.insert(index);
  buildVisited();
  sync();
  if (same) return;
  if (!Motion::reduceOf()) {
    // The driver rests at 1 after an earlier entrance, so it has to go back to 0 before it can run
    // to 1 again.
    entrance_.jumpTo(0.0);
    entrance_.animateTo(1.0, Motion::pageEntrance);
  }
}

bool MainShell::back() {
  if (tab_ == kHomePage) return true;
  // The home page was built in the constructor, so nothing needs building here, and the entrance
  // is not replayed.
  tab_ = kHomePage;
  sync();
  return false;
}

void MainShell::sync() {
  for (int i = 0; i < entrances_.size(); ++i) {
    entrances_[i]->setAnimation(i == tab_ ? &entrance_ : &complete_);
    entrances_[i]->setVisible(i == tab_);
  }
  const QList<NavItem> items = shellNavItems();
  QPointer<MainShell> self(this);
  SideNavModel nav;
  nav.selected = tab_;
  nav.onSelect = [self](int i) {
    if (self) self->goTab(i);
  };
  nav.items = items;
  nav.appName = config_.appName;
  // Both seams are tested before use, so the entry never appears with an empty openSupport behind
  // it.
  if (seams_.supportVisible && seams_.openSupport && seams_.supportVisible(config_)) {
    nav.onSupport = [self] {
      if (self) self->seams_.openSupport(self, self->config_);
    };
  }
  nav.supportLabel = L().setSupportTitle();
  if (!email_.isEmpty()) nav.email = email_;
  nav.onAccount = [self] {
    if (self) self->goTab(kSettingsPage);
  };
  sideNav_->sync(std::move(nav));
  folio_->setPage(tab_ + 1);

  QList<NavItem> tabs;
  const QList<int> phone = shellPhoneTabs();
  for (const int i : phone) tabs.append(items[i]);
  // The bar reports positions, which the captured list turns back into pages: position 3 opens
  // page 5.
  navBar_->sync(phoneTabPosition(tab_), [self, phone](int p) {
    if (self) self->goTab(phone[p]);
  }, tabs);
  place();
}

void MainShell::resizeEvent(QResizeEvent*) { place(); }

void MainShell::place() {
  const int w = width();
  const int h = height();
  wide_ = w >= kWideWidth;
  chrome_->setHasBottomNav(!wide_);
  sideNav_->setVisible(wide_);
  folio_->setVisible(wide_);
  navBar_->setVisible(!wide_);
  if (wide_) {
    const int folioHeight = folio_->sizeHint().height();
    const int rest = w - SideNav::kWidth;
    sideNav_->setGeometry(0, 0, SideNav::kWidth, h);
    // In a window 640 high with a folio of 20, the chrome gets 604 and the folio starts at 608,
    // leaving 4 between them and 12 below.
    chrome_->setGeometry(SideNav::kWidth, 0, rest, std::max(0, h - 4 - folioHeight - 12));
    folio_->setGeometry(SideNav::kWidth, h - 12 - folioHeight, rest, folioHeight);
  } else {
    // The pages run on under the bar and keep their content clear of it.
    chrome_->setGeometry(0, 0, w, h);
    const int bar = navBar_->height();
    navBar_->setGeometry(0, h - bar, w, bar);
    navBar_->raise();
  }
}

void MainShell::showEvent(QShowEvent*) {
  if (firstShown_) return;
  // Set before the check for a pending loss, so later shows do nothing here; losses noticed while
  // the shell lives arrive through the signal.
  firstShown_ = true;
  // A loss noticed before the shell existed is handled after its first frame.
  if (!AuthLost::pending()) return;
  QPointer<MainShell> self(this);
  firstFrameTimer_ = scheduler().singleShot(0ms, [self] {
    if (self) spawn(self->onAuthLost(), QStringLiteral("onAuthLost"));
  });
}

QCoro::Task<> MainShell::onAuthLost() {
  QPointer<MainShell> self(this);
  if (authLostBusy_) co_return;
  if (!AuthLost::pending()) co_return;
  if (!seams_.logoutForAuthLost) {
    DiagLog::add(QStringLiteral("登录失效:这次没退成,下一次 401 再试"));
    co_return;
  }
  // Set before the first suspension, so another signal during a running logout returns at the
  // check above.
  authLostBusy_ = true;
  auto logout = seams_.logoutForAuthLost;
  // Stays empty when the logout throws, which tells an error apart from false, a logout that was
  // held back.
  std::optional<bool> done;
  QString failure;
  try {
    // The call stands inside the try as well as the await, because the function can throw before
    // it has returned a task.
    auto running = logout(this, onLogout_, controller());
    done = co_await running;
  } catch (...) {
    failure = describeException(std::current_exception());
  }
  if (done && !*done) DiagLog::add(QStringLiteral("登录失效:这次没退成,下一次 401 再试"));
  if (!done) {
    DiagLog::add(QStringLiteral("登录失效:自动退出出错(") + failure +
                 QStringLiteral("),下一次 401 再试"));
  }
  // The shell may have gone during the logout; the logging above uses only locals for the same
  // reason.
  if (self) self->authLostBusy_ = false;
}

}  // namespace tarnwick::app
