// What the home page does on its own in panel mode: the update check 5 s
// after creation, the plan check 8 s after creation and at every return to
// the foreground, the reconnect after an in-app update, and the alive
// heartbeat paused while the application is in the background.
//
// The plan check never draws a reminder from stale data: a refresh that
// fails is only logged and retried (at most three times until one works).

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <exception>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/screens/home/home_page_state.h"
#include "app/screens/plan_alerts/plan_alert_dialog.h"

namespace tarnwick::app {

using namespace std::chrono_literals;

void HomePageState::startPanelChecks() {
  QPointer<HomePageState> self(this);
  if (qGuiApp) {
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                     &HomePageState::onApplicationStateChanged);
  }
  updateCheckTimer_ = scheduler().singleShot(kUpdateCheckDelay, [self] {
    if (self) self->runUpdateCheck();
  });
  spawn(afterInAppUpdate(), QStringLiteral("homeAfterInAppUpdate"));
  schedulePlanHealth(kPlanHealthDelay);
}

void HomePageState::runUpdateCheck() {
  if (!page_ || !deps_.checkForUpdate) return;
  const std::weak_ptr<ScreenConnection> weak = connection_;
  const std::function<bool()> isConnected = [weak] {
    const auto conn = weak.lock();
    return conn && conn->connected() && !conn->userDisconnected();
  };
  spawn(deps_.checkForUpdate(page_, isConnected), QStringLiteral("homeUpdateCheck"));
}

void HomePageState::onApplicationStateChanged(Qt::ApplicationState state) {
  if (!page_ || !connection_->airportMode()) return;
  if (state == Qt::ApplicationActive) {
    // Only a return counts: the first activation of a window that has just
    // opened is no resume (the timed checks cover the start).
    if (!backgrounded_) return;
    backgrounded_ = false;
    runUpdateCheck();
    spawn(checkPlanHealth(), QStringLiteral("homePlanHealth"));
    connection_->resumeAlive();
  } else {
    backgrounded_ = true;
    connection_->pauseAlive();
  }
}

// ---------------------------------------------------------------- plan health

void HomePageState::schedulePlanHealth(std::chrono::milliseconds delay) {
  QPointer<HomePageState> self(this);
  planHealthTimer_.cancel();
  planHealthTimer_ = scheduler().singleShot(delay, [self] {
    if (self) spawn(self->checkPlanHealth(), QStringLiteral("homePlanHealth"));
  });
}

QCoro::Task<> HomePageState::checkPlanHealth() {
  if (!page_ || !connection_->airportMode() || planHealthRunning_) co_return;
  const qint64 now = scheduler().steadyMs();
  const auto within = [now](const std::optional<qint64>& at, std::chrono::milliseconds gap) {
    return at && now - *at < gap.count();
  };
  if (within(planHealthOkAt_, kPlanHealthOkGap) || within(planHealthTriedAt_, kPlanHealthTryGap)) {
    co_return;
  }
  QPointer<HomePageState> self(this);
  planHealthRunning_ = true;
  planHealthTriedAt_ = now;
  // The clock check is awaited first, so an expiry is judged on a trusted date.
  QCoro::Task<bool> refreshing = connection_->refreshSubscriptionNow();
  bool ok = false;
  std::exception_ptr failure;
  try {
    ok = co_await refreshing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (!failure && ok) {
    planHealthOkAt_ = scheduler().steadyMs();
    planHealthFailures_ = 0;
    QCoro::Task<> alert = showPlanAlertIfAny();
    try {
      co_await alert;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
  } else if (!failure) {
    DiagLog::add(QStringLiteral("套餐提醒: 这次没拉到新数据,不拿旧数据下结论"));
    if (planHealthFailures_ < kPlanHealthRetries) {
      ++planHealthFailures_;
      schedulePlanHealth(kPlanHealthRetry);
    }
  }
  planHealthRunning_ = false;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> HomePageState::showPlanAlertIfAny() {
  const std::optional<PlanStatus> status = connection_->planStatus();
  if (!page_ || !status || status->alert == PlanAlert::none) co_return;
  // Copies: the dialog may outlive the page state.
  const auto show = deps_.showPlanAlert;
  if (show) {
    QCoro::Task<bool> shown = show(page_, *status);
    co_await shown;
    co_return;
  }
  QCoro::Task<bool> shown = PlanAlertDialog::maybeShow(page_, deps_.onGoStore, *status);
  co_await shown;
}

// ------------------------------------------------------- after an in-app update

QCoro::Task<> HomePageState::afterInAppUpdate() {
  const auto take = deps_.takeUpdateReconnect;
  if (!take) co_return;
  QPointer<HomePageState> self(this);
  const quint64 gen = connection_->userDisconnectGen();
  QCoro::Task<bool> taking = take();
  const bool marker = co_await taking;
  if (!marker) co_return;
  DiagLog::add(QStringLiteral("[更新] 升级前是连着的，线路就绪后自动重连"));
  for (int i = 0; i < kServerWaitSeconds && self && self->connection_->nodes().isEmpty(); ++i) {
    co_await scheduler().sleep(1s);
  }
  co_await scheduler().sleep(kAfterServersWait);
  if (!self) co_return;
  const ScreenConnection& conn = *connection_;
  if (conn.nodes().isEmpty() || conn.status() != u"disconnected" || conn.busy() ||
      conn.reconnecting()) {
    co_return;
  }
  if (conn.userDisconnectGen() != gen) {
    DiagLog::add(QStringLiteral("[更新] 等线路期间用户自己断开过，不自动重连"));
    co_return;
  }
  co_await trayConnect();
}

}  // namespace tarnwick::app
