#pragma once
// What a signed-in user sees below the title bar: the six pages, the one
// connection (the controller and its parts) they share, the side navigation
// and page folio on a wide window or the bottom tab bar on a narrow one, and
// the automatic logout when the panel reports the login lost.
//
// The pages are screens built above this layer; they come in through
// ShellSeams, and a page without one shows a placeholder.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/async/scheduler.h"
#include "app/base/brand_config.h"
#include "app/connection/connection_parts.h"
#include "app/connection/screen_connection.h"
#include "app/ui/motion.h"
#include "app/ui/observable.h"
#include "app/ui/shell/side_nav.h"

namespace tarnwick::app {

class GlassNavBar;
class PageEntrance;
class PageFolio;
class ShellChrome;
class SideNav;

// The pages by index, in the order of the navigation.
enum ShellPage { kHomePage = 0, kNodesPage, kSubscriptionPage, kPlansPage, kOrdersPage, kSettingsPage };
inline constexpr int kShellPageCount = 6;

// The home page's subscription update; it runs `beforeReconnect` just
// before it reconnects.
using SubUpdate = std::function<QCoro::Task<>(std::function<void()> beforeReconnect)>;

// What the shell hands a page (each page takes what its screen needs).
struct ShellPageContext {
  BrandConfig config;
  // The shell's connection controller and its parts (node list, plan gate,
  // heartbeat, latency round, retest, ...); empty without one.
  ConnectionParts connection;
  // The same connection as the screens see it (one for the whole shell);
  // empty without one.
  std::shared_ptr<ScreenConnection> screenConnection;
  std::function<void(int index)> goTab;
  Observable<int>* enterTick = nullptr;
  std::function<void(SubUpdate)> registerSubUpdate;
  // Runs the home page's update (or completes at once); empty when the
  // brand has no panel.
  std::function<QCoro::Task<>()> updateThroughHome;
  qint64 highlightPlanId = 0;
  std::function<void()> onLogout;
};

struct ShellSeams {
  // The widget of a page; none, or a null result, shows a placeholder.
  std::function<QWidget*(int index, const ShellPageContext& context)> page;
  // The account's connection controller with its parts; none runs the shell
  // without one. The shell keeps the parts for as long as the controller
  // (the controller's hooks hold them weakly), starts the controller and
  // disposes of it.
  std::function<ConnectionParts(const BrandConfig& config)> makeConnection;
  // The logout after a lost login; false when it was held back.
  std::function<QCoro::Task<bool>(QWidget* position, std::function<void()> onLogout,
                                  std::shared_ptr<VpnController> controller)>
      logoutForAuthLost;
  // The support chat's entry; none: no support entry.
  std::function<bool(const BrandConfig& config)> supportVisible;
  std::function<void(QWidget* position, const BrandConfig& config)> openSupport;
  // The plan of the account record the controller holds; 0 when none.
  std::function<qint64(const VpnController* controller)> currentPlanId;
  // The stored e-mail; Store::getEmail when none.
  std::function<QCoro::Task<QString>()> readEmail;
};

// The side navigation's six (icon, label) pairs, labels from L().
QList<NavItem> shellNavItems();
// The tab bar's pages: home, nodes, subscription, settings.
QList<int> shellPhoneTabs();
// The tab bar position that shows page `tab` (plans and orders: subscription).
int phoneTabPosition(int tab);

class MainShell : public QWidget {
  Q_OBJECT

 public:
  MainShell(BrandConfig config, std::function<void()> onLogout, ShellSeams seams = {},
            QWidget* parent = nullptr);
  ~MainShell() override;

  void goTab(int index);
  // A back request: true when the shell let it pass (on the home page).
  bool back();
  // Brings the navigation and the pages' wrappers up to date (after a
  // change of page, e-mail or language).
  void sync();

  int tab() const { return tab_; }
  const QSet<int>& visited() const { return visited_; }
  int enterTick() const { return enterTick_.value(); }
  QString email() const { return email_; }
  bool wide() const { return wide_; }
  bool authLostBusy() const { return authLostBusy_; }
  // The page widget of `index`, nullptr before its first visit.
  QWidget* page(int index) const;
  SideNav* sideNav() const { return sideNav_; }
  GlassNavBar* navBar() const { return navBar_; }
  PageFolio* folio() const { return folio_; }
  ShellChrome* chrome() const { return chrome_; }
  const MotionDriver& entrance() const { return entrance_; }
  // The page area's opacity now.
  qreal pageFade() const;
  const ConnectionParts& connection() const { return connection_; }
  const std::shared_ptr<VpnController>& controller() const { return connection_.controller; }
  const std::shared_ptr<ScreenConnection>& screenConnection() const { return screenConnection_; }

  static constexpr int kWideWidth = 760;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<> onAuthLost();
  void place();
  void buildVisited();
  ShellPageContext pageContext();
  QCoro::Task<> updateThroughHome();

  BrandConfig config_;
  std::function<void()> onLogout_;
  ShellSeams seams_;
  ConnectionParts connection_;
  std::shared_ptr<ScreenConnection> screenConnection_;
  int tab_ = 0;
  QSet<int> visited_{0};
  Observable<int> enterTick_{0};
  QString email_;
  SubUpdate homeUpdateSub_;
  bool authLostBusy_ = false;
  bool wide_ = true;
  bool firstShown_ = false;
  MotionDriver entrance_{1.0};
  MotionDriver complete_{1.0};

  QWidget* pageArea_;
  ShellChrome* chrome_;
  QList<PageEntrance*> entrances_;
  SideNav* sideNav_;
  PageFolio* folio_;
  GlassNavBar* navBar_;
  TimerHandle firstFrameTimer_;
};

}  // namespace tarnwick::app
