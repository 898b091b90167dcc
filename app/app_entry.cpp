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
#include "app/base/license_registry.h"
#include "app/base/prefs_file.h"
#include "app/base/purchase_flow_launch.h"
#include "app/base/secret_store.h"
#include "app/base/store.h"
#include "app/connection/connection_parts.h"
#include "app/connection/live_screen_connection.h"
#include "app/connection/tray_bridge.h"
#include "app/connection/vpn_bridge.h"
#include "app/net/clock_check.h"
#include "app/net/clock_skew.h"
#include "app/net/http_transport.h"
#include "app/net/net_client.h"
#include "app/net/loopback_http_transport.h"
#include "app/net/qt_http_transport.h"
#include "app/nodes/subscription_keys.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/auth_lost.h"
#include "app/screens/custom_rules/custom_rules_sheet.h"
#include "app/screens/home/home_page.h"
#include "app/screens/nodes/node_sheet.h"
#include "app/screens/nodes/nodes_page.h"
#include "app/screens/notices/notice_feed.h"
#include "app/screens/orders/orders_page.h"
#include "app/screens/plans/plans_page.h"
#include "app/screens/purchase/plan_period_picker.h"
#include "app/screens/purchase/purchase_flow.h"
#include "app/screens/purchase/renew_flow.h"
#include "app/screens/sign_in/login_screen.h"
#include "app/screens/settings/settings_page.h"
#include "app/screens/sign_in/logout_flows.h"
#include "app/screens/subscription/subscription_page.h"
#include "app/screens/update/update_dialog.h"
#include "app/ui/fonts.h"
#include "app/ui/shell/start_up.h"
#include "app/ui/shell/tarnwick_app.h"
#include "app/ui/window_chrome.h"
#include "app/update/in_app_update.h"
#include "app/update/io_download_transport.h"
#include "app/update/setup_program_installer.h"
#include "app/update/system_install_platform.h"
#include "app/webview/web_views.h"
#include "bridge/engine.h"

namespace tarnwick::app {

namespace {

// The application's long-lived services. They are made here, in start-up
// order, and handed to what needs them; nothing below makes its own.
struct Services {
  explicit Services(bridge::Engine& engine)
      : secrets(engine.appMessenger()),
        chrome(engine.appMessenger()),
        vpn(engine.appMessenger()),
        tray(engine.appMessenger()) {}

  // Time first: everything after it may start timers.
  RealScheduler scheduler;
  QtHttpTransport transport;
  // The fast-mode core's controller, asked every second while connected.
  LoopbackHttpTransport controllerTransport;
  // The preference file under the store and the diagnostic log's ring.
  PrefsFile prefs;
  // The panel's gateway and the notice that the panel dropped the login.
  AirportGateway gateway;
  AuthLost authLost;
  // The runner's secret store, reached through the engine's messenger.
  SecretStore secrets;
  // The runner's window chrome over "bridge/window".
  WindowChrome chrome;
  // The runner's connection channel, "bridge/vpn".
  VpnBridge vpn;
  // The panel's announcements, fetched once per run by the home page.
  NoticeFeed notices;
  // The runner's tray, "bridge/tray"; the home page attaches to it.
  TrayBridge tray;
  // The in-app update: the installed copy's setup-program hand-off, the
  // package downloads and the flow the update dialog follows.
  SystemInstallPlatform installPlatform;
  SetupProgramInstaller installer{installPlatform,
                                  SetupProgramInstaller::Options::forThisApplication()};
  IoDownloadTransport updateTransport;
  InAppUpdate inAppUpdate{installer, updateTransport, clientUserAgent()};
};

// Shown only when the root itself could not be built, so the window never
// stays empty or hidden.
QWidget* makeFallbackRoot(const QString& appName) {
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("appRoot"));
  auto* layout = new QVBoxLayout(root);
  auto* title = new QLabel(appName, root);
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  return root;
}

// The screens enter here as they are built; until then the shell and the
// gate show their placeholders.
// The home page's services: the tray and the clock re-measure.
// After an in-app update: the staging folder tidied, then the reconnect
// marker taken (true: the connection was up before the update).
QCoro::Task<bool> afterInAppUpdate(InAppUpdate* update) {
  QCoro::Task<> cleaning = update->cleanupOnLaunch(appVersionName());
  co_await cleaning;
  QCoro::Task<bool> taking = InAppUpdate::takeReconnectMarker();
  co_return co_await taking;
}

HomePageDeps homeDeps(Services& services, const BrandConfig& config) {
  HomePageDeps deps;
  deps.config = config;
  deps.tray = &services.tray;
  deps.notices = &services.notices.notices();
  deps.loadNotices = [&services] { return services.notices.load(); };
  deps.openRules = [](QWidget* context, std::shared_ptr<ScreenConnection> connection) {
    spawn(showCustomRulesSheet(context, std::move(connection)), QStringLiteral("homeRules"));
  };
  deps.openNodeSheet = [](QWidget* context, std::shared_ptr<ScreenConnection> connection,
                          HomeSubUpdate updateSub) {
    spawn(openNodeSheet(context, std::move(connection), std::move(updateSub)),
          QStringLiteral("homeNodeSheet"));
  };
  deps.checkForUpdate = [config](QWidget* context, std::function<bool()> isConnected) {
    return checkForUpdate(context, config, std::move(isConnected));
  };
  InAppUpdate* update = &services.inAppUpdate;
  deps.takeUpdateReconnect = [update] { return afterInAppUpdate(update); };
  deps.measureClock = [] { return ClockCheck::measure(); };
  deps.recordClockSkew = recordClockSkewFromCheck;
  deps.setClockOffsetMs = [&services](qint64 ms) { return services.vpn.setClockOffsetMs(ms); };
  return deps;
}

// A shop page's toast for the purchase flow.
FlowToast flowToast(ShopToast toast) {
  return [toast = std::move(toast)](const QString& text, ToastKind kind) {
    if (toast) toast(text, ToastFlags{kind == ToastKind::error, kind == ToastKind::success});
  };
}

GateSeams gateSeams(Services& services, const BrandConfig& config) {
  GateSeams seams;
  // A brand without a panel: the home page alone, with a connection of its own.
  seams.homePage = [&services](const BrandConfig& config) -> QWidget* {
    HomePageDeps deps = homeDeps(services, config);
    deps.makeConnection = [&services](const BrandConfig& config) {
      return std::make_shared<LiveScreenConnection>(
          ConnectionParts::create(
              VpnControllerDeps{scheduler(), services.vpn, services.controllerTransport, config}),
          config);
    };
    return new HomePage(std::move(deps));
  };
  // The shell's pages; a page without a case shows the shell's placeholder.
  seams.shell.page = [&services](int index, const ShellPageContext& c) -> QWidget* {
    switch (index) {
      case kHomePage: {
        if (!c.screenConnection) return nullptr;
        HomePageDeps deps = homeDeps(services, c.config);
        deps.connection = c.screenConnection;
        const auto goTab = c.goTab;
        deps.onGoStore = [goTab] { goTab(kPlansPage); };
        deps.onOpenSubscription = [goTab] { goTab(kSubscriptionPage); };
        deps.registerSubUpdate = c.registerSubUpdate;
        return new HomePage(std::move(deps));
      }
      case kNodesPage: {
        if (!c.screenConnection) return nullptr;
        const auto goTab = c.goTab;
        return new NodesPage(
            [goTab] {
              if (goTab) goTab(kHomePage);
            },
            c.screenConnection, c.updateThroughHome);
      }
      case kSubscriptionPage: {
        if (!c.screenConnection) return nullptr;
        SubscriptionPageDeps deps;
        deps.config = c.config;
        deps.enterTick = c.enterTick;
        deps.connection = c.screenConnection;
        deps.onUpdateSub = c.updateThroughHome;
        const auto goTab = c.goTab;
        deps.onGoPlans = [goTab] { goTab(kPlansPage); };
        deps.onGoOrders = [goTab] { goTab(kOrdersPage); };
        deps.onRenew = [goTab](QWidget* position, qint64 planId, PageToast toast) {
          return runRenew(
              position, [goTab] { goTab(kPlansPage); }, planId,
              [toast](const QString& text, ToastKind kind) {
                if (toast) toast(text, kind == ToastKind::error, kind == ToastKind::success);
              });
        };
        return new SubscriptionPage(std::move(deps));
      }
      case kSettingsPage: {
        SettingsPageDeps deps;
        deps.config = c.config;
        deps.onLoggedOut = c.onLogout;
        deps.connection = c.screenConnection;
        deps.controller = c.connection.controller;
        deps.vpn = &services.vpn;
        return new SettingsPage(std::move(deps));
      }
      case kPlansPage: {
        PlansPageDeps deps = PlansPageDeps::panel();
        deps.pickPeriod = [](QWidget* position, Plan plan) {
          return showPlanPeriodPicker(position, std::move(plan));
        };
        deps.buy = [](QWidget* page, QString period, Plan plan, ShopToast toast) {
          return PurchaseFlow::buy(page, std::move(period), std::move(plan),
                                   flowToast(std::move(toast)));
        };
        return new PlansPage(std::move(deps), c.screenConnection);
      }
      case kOrdersPage: {
        OrdersPageDeps deps = OrdersPageDeps::panel();
        deps.payOrder = [](QWidget* page, ShopToast toast, QString tradeNo) {
          return PurchaseFlow::payOrder(page, flowToast(std::move(toast)), std::move(tradeNo));
        };
        return new OrdersPage(std::move(deps));
      }
      default:
        return nullptr;
    }
  };
  // The gateway's hidden page, mounted while its web fallback is up.
  seams.gatewayWeb = buildGatewayWeb(config.apiBaseUrls);
  // The account's connection: the controller with the node list, plan gate,
  // heartbeat, daily refresh, latency round, retest and start-up pick wired
  // into its hooks. The shell owns the whole of it.
  seams.shell.makeConnection = [&services](const BrandConfig& config) {
    return ConnectionParts::create(
        VpnControllerDeps{scheduler(), services.vpn, services.controllerTransport, config});
  };
  // The sign-in screen, and the logout after the panel dropped the login.
  seams.loginScreen = [](const BrandConfig& config, std::function<void()> onLoggedIn) {
    return new LoginScreen(config, std::move(onLoggedIn));
  };
  // The support chat, from the shell's support item.
  seams.shell.supportVisible = [](const BrandConfig& config) { return SupportEntry::visible(config); };
  seams.shell.openSupport = [](QWidget*, const BrandConfig& config) {
    spawn(SupportEntry::open(config), QStringLiteral("SupportEntry.open"));
  };
  seams.shell.logoutForAuthLost = [](QWidget* position, std::function<void()> onLogout,
                                     std::shared_ptr<VpnController> controller) {
    return runLogoutForAuthLost(position, std::move(onLogout), std::move(controller));
  };
  return seams;
}

// Everything before the first frame, then the first frame itself.
QCoro::Task<> startUp(bridge::Engine& engine, Services& services, StartUpSteps steps) {
  const BrandConfig config =
      co_await startUpConfig(StartUpHost::over(services.vpn), std::move(steps));
  // The payment apps whose links may leave the application.
  setPaymentAppSchemes(config.paymentAppSchemes);
  QWidget* root = nullptr;
  try {
    root = new TarnwickApp(config, gateSeams(services, config));
  } catch (...) {
    DiagLog::add(QStringLiteral("界面根出错,先用最简界面打开: ") +
                 describeException(std::current_exception()));
    root = makeFallbackRoot(config.appName);
  }
  engine.setRootView(root);
}

}  // namespace

void startApplication(bridge::Engine& engine, const QStringList& arguments) {
  startApplicationWith(engine, arguments, StartUpSteps::standard());
}

void startApplicationWith(bridge::Engine& engine, const QStringList& /*arguments*/,
                          StartUpSteps steps) {
  // The toolkit's error reports reach the diagnostic log from here on.
  installErrorReportHook();
  // Never destroyed: timers, requests and log lines may run until the
  // process ends, after the runner has let go of the module.
  auto* services = new Services(engine);
  setScheduler(&services->scheduler);
  setHttpTransport(&services->transport);
  Installed<PrefsFile>::set(&services->prefs);
  Installed<AirportGateway>::set(&services->gateway);
  Installed<AuthLost>::set(&services->authLost);
  // The diagnostics report asks the runner through this channel client.
  Installed<VpnBridge>::set(&services->vpn);
  // The update check and its dialog reach the one in-app update here.
  Installed<InAppUpdate>::set(&services->inAppUpdate);
  // The run's announcements, loaded by the home page.
  Installed<NoticeFeed>::set(&services->notices);

  // The diagnostic log keeps its ring in the preferences and hears what
  // escapes guarded asynchronous steps.
  Store::keepDiagLogRing();
  DiagLog::installAsyncErrorSink();
  registerAssetLicenses();

  // The per-user subscription key is kept in the runner's secret store and
  // forgotten whenever the account's data is cleared.
  SubscriptionKeys::install(&services->secrets);
  // The window channel and the fonts exist before the first view.
  WindowChrome::install(&services->chrome);
  installFonts();
  spawn(startUp(engine, *services, std::move(steps)), QStringLiteral("startUp"));
}

}  // namespace tarnwick::app
