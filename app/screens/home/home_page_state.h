#pragma once

// What the home page decides on the connect road: the connect toggle and
// every dialog around a connect, the recovery when there are no servers,
// way and mode picking, the tray hooks and the tray model, and the page's
// dialog helpers. The page (home_page.h) shows; this state acts. The
// update-servers flows live in home_sub_update.cpp; the timed plan check,
// the update check, the reconnect after an in-app update and the reactions
// to the application going to the background in home_page_checks.cpp.
//
// Every step that awaits holds a guard on the state and ends silently when
// the page went meanwhile: no dialog, no access to freed memory. Flows that
// set a flag (`recovering`, `wayPicking`, the controller's reconnecting)
// clear it on every way out.
//
// The phase before a connect (plan recheck, no-servers recovery, the
// connect request) runs once at a time: a second press, a held key or a
// tray click meanwhile does nothing, so two blocked-plan dialogs never
// stack. Disconnecting is never held back by it.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/scheduler.h"
#include "app/base/brand_config.h"
#include "app/connection/screen_connection.h"
#include "app/panel/airport_api.h"
#include "app/ui/observable.h"

class QWidget;

namespace tarnwick::app {

class TrayBridge;

// The home page's subscription update (the shell keeps it for the nodes
// page); it runs `beforeReconnect` just before it reconnects.
using HomeSubUpdate = std::function<QCoro::Task<>(std::function<void()> beforeReconnect)>;

struct HomePageDeps {
  BrandConfig config;
  // Opens the plans tab; none without a shop (no panel).
  std::function<void()> onGoStore;
  // The shell's connection. None: the page makes one with makeConnection,
  // starts it and disposes of it with the page.
  std::shared_ptr<ScreenConnection> connection;
  std::function<std::shared_ptr<ScreenConnection>(const BrandConfig&)> makeConnection;
  // Called once at creation with the page's subscription updater.
  std::function<void(HomeSubUpdate)> registerSubUpdate;
  // Opens the subscription tab.
  std::function<void()> onOpenSubscription;
  // The tray client; none: no tray hooks, no tray model.
  TrayBridge* tray = nullptr;
  // The run's announcements and their one fetch (panel mode); none: no
  // notice bar.
  Observable<QList<Notice>>* notices = nullptr;
  std::function<QCoro::Task<>()> loadNotices;

  // What other screens provide. Each is optional; the fallback is named.
  // The blocked-plan dialog (fallback: PlanAlertDialog::showBlocked).
  std::function<QCoro::Task<>(QWidget* context, PlanStatus status)> showBlocked;
  // The custom rules sheet (fallback: nothing).
  std::function<void(QWidget* context, std::shared_ptr<ScreenConnection>)> openRules;
  // The server sheet (fallback: nothing).
  // `updateSub` is the page's update-servers flow (none without a panel);
  // the sheet hands it its own close action.
  std::function<void(QWidget* context, std::shared_ptr<ScreenConnection>, HomeSubUpdate updateSub)>
      openNodeSheet;
  // The plan reminder, shown at most once a day per alert (fallback:
  // PlanAlertDialog::maybeShow).
  std::function<QCoro::Task<bool>(QWidget* context, PlanStatus status)> showPlanAlert;
  // The update check, 5 s after creation and at every return to the
  // foreground; `isConnected` answers whether the connection is up and was
  // not stopped by the user (fallback: no check).
  std::function<QCoro::Task<>(QWidget* context, std::function<bool()> isConnected)>
      checkForUpdate;
  // Once at creation: tidies up after an in-app update and takes its
  // reconnect marker; true when the connection was up before the update
  // and the marker is fresh (fallback: no reconnect after an update).
  std::function<QCoro::Task<bool>()> takeUpdateReconnect;

  // The clock re-measure after the first notification: a measurement in
  // seconds (local clock fast = positive) and handing the correction to
  // the runner. None: no re-measure.
  std::function<QCoro::Task<std::optional<int>>()> measureClock;
  std::function<void(int seconds)> recordClockSkew;
  std::function<QCoro::Task<bool>(qint64 ms)> setClockOffsetMs;
};

// Where fast mode's core log is, with the home folder written "~".
QString fastCoreLogShown();

// The body of the connect-failure dialog: a native failure gets the hint
// for the way (for the fast way what can keep the core from running and
// where its log is; for TUN the one-time administrator prompt); any other
// the retry text.
// `coreLog` is the path the fast way's hint names.
QString connectFailedBodyFor(const QString& message, bool nativeSide, bool fastWay,
                             const QString& coreLog = fastCoreLogShown());

class HomePageState : public QObject {
  Q_OBJECT

 public:
  // `page` is the dialogs' context; `rebuild` updates the page's widgets.
  HomePageState(HomePageDeps deps, QWidget* page, std::function<void()> rebuild);
  // Disposal in order: tray hooks detached, controller listener removed,
  // an owned controller disposed.
  ~HomePageState() override;

  ScreenConnection& connection() const { return *connection_; }
  const std::shared_ptr<ScreenConnection>& connectionPtr() const { return connection_; }
  bool ownsController() const { return ownsController_; }
  const HomePageDeps& deps() const { return deps_; }

  // ---- The connect road ----
  QCoro::Task<> toggle();
  QCoro::Task<bool> connectAndReport(bool fromReconnect = false);
  QCoro::Task<> recoverNoNodes(bool thenConnect = true);
  QCoro::Task<bool> looksLikeNoPlan();
  QCoro::Task<> tellNoPlan(std::optional<QString> body = std::nullopt);

  // ---- Update servers (home_sub_update.cpp) ----
  // The whole flow; `beforeReconnect` runs just before a disconnect for a
  // retry (the server sheet closes, the shell switches to the home tab).
  QCoro::Task<> updateSubscription(std::function<void()> beforeReconnect);
  // The update chips' action: starts the flow unless canUpdateSub() is false.
  void updateSubFromHome();
  // The updater the shell keeps for the nodes page: the flow when
  // canUpdateSub(), else it completes at once.
  HomeSubUpdate subUpdater();
  // No update refused by the controller, no refresh and no load in flight.
  bool canUpdateSub() const;
  QCoro::Task<> reportSubFailed(SubUpdateResult result, bool wasConnected,
                                std::function<void()> beforeReconnect);
  QCoro::Task<> subRetryAfterDisconnect(std::function<void()> beforeReconnect);
  QCoro::Task<bool> disconnectForReconnect(QString title, QString hint, QString failureTitle);
  QCoro::Task<> afterSubUpdated(SubUpdateResult result);
  // True when the user has been told something.
  QCoro::Task<bool> sayNoPlanOrVague(bool vagueIfUnsure = true);

  // ---- Timed checks and lifecycle (home_page_checks.cpp) ----
  QCoro::Task<> checkPlanHealth();
  QCoro::Task<> showPlanAlertIfAny();
  QCoro::Task<> afterInAppUpdate();
  void onApplicationStateChanged(Qt::ApplicationState state);

  // ---- Tray ----
  QCoro::Task<> trayConnect();
  QCoro::Task<> trayDisconnect();
  QCoro::Task<> trayPickNode(int index);
  QCoro::Task<> trayPickWay(bool fast);
  void pushTray();
  int trayCheckedIndex(const QStringList& names) const;

  // ---- Way, mode, rules, servers ----
  QCoro::Task<> pickWinWay(QString way);
  void setMode(const QString& mode);
  void openRules();
  void openNodeSheet();

  // ---- Dialogs ----
  QCoro::Task<> tellUser(QString title, QString body);
  // None when dismissed or the page is gone.
  QCoro::Task<std::optional<bool>> askUser(QString title, QString body, QString actionLabel);
  // Pushes the busy dialog; the close action removes exactly that dialog.
  std::function<void()> showBusy(const QString& title, const QString& hint);

  // ---- Notifications ----
  void onControllerChanged();
  QCoro::Task<> remeasureClock();

  // ---- What the connect card shows ----
  bool busyState() const;
  QString connectSubtitle() const;
  QString rulesSourceValue() const;
  QString buttonLabel() const;

  bool recovering() const { return recovering_; }
  bool wayPicking() const { return wayPicking_; }
  bool preConnecting() const { return preConnecting_; }
  bool clockRemeasured() const { return clockRemeasured_; }
  bool planHealthRunning() const { return planHealthRunning_; }
  int planHealthFailures() const { return planHealthFailures_; }

  static constexpr std::chrono::seconds kLoadLimit{45};
  static constexpr std::chrono::seconds kPlanRefreshLimit{6};
  static constexpr std::chrono::seconds kUpdateCheckDelay{5};
  static constexpr std::chrono::seconds kPlanHealthDelay{8};
  static constexpr std::chrono::seconds kPlanHealthOkGap{300};
  static constexpr std::chrono::seconds kPlanHealthTryGap{45};
  static constexpr std::chrono::seconds kPlanHealthRetry{47};
  static constexpr int kPlanHealthRetries = 3;
  static constexpr int kServerWaitSeconds = 60;
  static constexpr std::chrono::seconds kAfterServersWait{3};

 private:
  // The toggle's disconnected branch; `single` runs it under the
  // pre-connect flag (the recovery's own connect is already inside it).
  QCoro::Task<> connectFromIdle();
  QCoro::Task<> showBlockedPlan(PlanStatus status);
  QWidget* context() const { return page_; }
  // Panel mode's start: lifecycle notifications, the update check, the
  // reconnect after an in-app update and the first plan check.
  void startPanelChecks();
  void runUpdateCheck();
  void schedulePlanHealth(std::chrono::milliseconds delay);
  // The retry's refresh and reconnect once the old connection is down.
  QCoro::Task<> refreshAndReconnect(quint64 gen);

  HomePageDeps deps_;
  QPointer<QWidget> page_;
  std::function<void()> rebuild_;
  std::shared_ptr<ScreenConnection> connection_;
  bool ownsController_ = false;
  QMetaObject::Connection listener_;

  bool recovering_ = false;
  bool clockRemeasured_ = false;
  bool wayPicking_ = false;
  bool preConnecting_ = false;

  TimerHandle updateCheckTimer_;
  TimerHandle planHealthTimer_;
  std::optional<qint64> planHealthOkAt_;     // steady ms
  std::optional<qint64> planHealthTriedAt_;  // steady ms
  bool planHealthRunning_ = false;
  int planHealthFailures_ = 0;
  // The application went to the background since the page was made.
  bool backgrounded_ = false;
  // The servers' names the tray was last given, and the list they came
  // from (held, so that a change to the controller's list is a new list).
  QList<ProxyNode> trayNodes_;
  QStringList trayNames_;
};

}  // namespace tarnwick::app
