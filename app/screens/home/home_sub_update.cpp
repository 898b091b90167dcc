// The home page's update-servers flows: refresh the list from the panel
// subscription, tell the user what changed, and, when the refresh fails
// while connected (the request then travels through a connection that may
// itself be broken), offer to disconnect, fetch the list and connect again.
//
// The one flag the flows set is the controller's reconnecting, from the
// start of the disconnect to the end of the retry; it is cleared on every
// way out, also after the page went. A logout may take the controller away
// meanwhile, so the retry holds it weakly and skips the write then.

#include <QPointer>
#include <QWidget>
#include <exception>

#include "app/async/spawn.h"
#include "app/l10n/app_loc.h"
#include "app/screens/home/home_page_state.h"
#include "app/ui/overlay_routes.h"

namespace tarnwick::app {

namespace {

// The registered updater takes its guard as a parameter, so nothing of the
// stored callback is needed once the flow is suspended.
QCoro::Task<> updateIfAllowed(QPointer<HomePageState> state,
                              std::function<void()> beforeReconnect) {
  if (!state || !state->canUpdateSub()) co_return;
  co_await state->updateSubscription(std::move(beforeReconnect));
}

QString nameOrEmpty(const std::optional<QString>& name) { return name.value_or(QString()); }

QCoro::Task<bool> looksLikeNoPlanOf(QPointer<HomePageState> state) {
  co_return state && co_await state->looksLikeNoPlan();
}

}  // namespace

bool HomePageState::canUpdateSub() const {
  const ScreenConnection& conn = *connection_;
  return !conn.subUpdateBlocked() && !conn.subRefreshing() && !conn.nodesLoading();
}

void HomePageState::updateSubFromHome() {
  if (!canUpdateSub()) return;
  spawn(updateSubscription([] {}), QStringLiteral("homeUpdateSub"));
}

HomeSubUpdate HomePageState::subUpdater() {
  QPointer<HomePageState> self(this);
  return [self](std::function<void()> beforeReconnect) {
    return updateIfAllowed(self, std::move(beforeReconnect));
  };
}

QCoro::Task<> HomePageState::updateSubscription(std::function<void()> beforeReconnect) {
  QPointer<HomePageState> self(this);
  const auto conn = connection_;
  // Taken first: the refresh may change the status.
  const bool wasConnected = conn->connected();
  QCoro::Task<SubUpdateResult> refreshing = conn->refreshSubscriptionNodes();
  const SubUpdateResult result = co_await refreshing;
  if (!self) co_return;
  if (result.kind == SubUpdateKind::updated || result.kind == SubUpdateKind::unchanged) {
    // Plan, traffic and devices follow the new list in the background.
    spawn(conn->refreshSubscriptionNow(false), QStringLiteral("homeSubRefreshPlan"));
  }
  switch (result.kind) {
    case SubUpdateKind::updated:
      co_await afterSubUpdated(result);
      break;
    case SubUpdateKind::unchanged:
      co_await tellUser(L().homeSubUnchangedTitle(),
                        L().homeSubUnchangedBody(arg::ServerCount{result.count}));
      break;
    case SubUpdateKind::failed:
      co_await reportSubFailed(result, wasConnected, std::move(beforeReconnect));
      break;
    case SubUpdateKind::notAirport:
      break;
    case SubUpdateKind::busy:
      co_await tellUser(L().homeSubBusyTitle(), L().homeSubBusyBody());
      break;
  }
}

QCoro::Task<> HomePageState::reportSubFailed(SubUpdateResult result, bool wasConnected,
                                             std::function<void()> beforeReconnect) {
  QPointer<HomePageState> self(this);
  if (result.error == NodeError::locked) {
    co_await tellUser(L().homeSubUpdateFailedTitle(), connection_->lockedMessage());
    co_return;
  }
  if (result.error == NodeError::empty) {
    // Connected, the vague text would come before the retry question; the
    // no-plan case alone is ruled out first.
    QCoro::Task<bool> checking = sayNoPlanOrVague(!wasConnected);
    const bool told = co_await checking;
    if (told || !self) co_return;
  }
  if (wasConnected) {
    QCoro::Task<std::optional<bool>> asking =
        askUser(L().homeSubUpdateFailedTitle(), L().homeSubFailedWhileConnectedBody(),
                L().homeSubRetryAfterDisconnect());
    const std::optional<bool> answer = co_await asking;
    if (!self || !answer.value_or(false)) co_return;
    co_await subRetryAfterDisconnect(std::move(beforeReconnect));
    co_return;
  }
  co_await tellUser(L().homeSubUpdateFailedTitle(), L().homeSubUpdateFailedBody());
}

QCoro::Task<> HomePageState::subRetryAfterDisconnect(std::function<void()> beforeReconnect) {
  QPointer<HomePageState> self(this);
  if (beforeReconnect) beforeReconnect();
  if (!self) co_return;
  const std::weak_ptr<ScreenConnection> weak = connection_;
  // A user disconnect, way switch or logout from here on cancels the
  // reconnect; the confirmed disconnect below does not count as one.
  const quint64 gen = connection_->userDisconnectGen();
  QCoro::Task<bool> disconnecting = disconnectForReconnect(
      L().homeSubRetryTitle(), L().homeSubRetryHint(), L().homeSubUpdateFailedTitle());
  const bool down = co_await disconnecting;
  if (!down) co_return;  // reconnecting is cleared already
  std::exception_ptr failure;
  if (self) {
    QCoro::Task<> rest = refreshAndReconnect(gen);
    try {
      co_await rest;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (const auto conn = weak.lock()) conn->setReconnecting(false);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> HomePageState::refreshAndReconnect(quint64 gen) {
  QPointer<HomePageState> self(this);
  // Callback and task by name: GCC 12 destroys the captures of a lambda
  // made inside a co_await expression twice.
  const std::function<QCoro::Task<SubUpdateResult>()> refresh = [conn = connection_] {
    return conn->refreshSubscriptionNodes();
  };
  QCoro::Task<SubUpdateResult> refreshing =
      runWithBusy<SubUpdateResult>(page_, L().homeUpdateSub(), refresh, L().homeSubPullingHint());
  const SubUpdateResult result = co_await refreshing;
  if (!self) co_return;

  if (result.kind == SubUpdateKind::busy) {
    co_await tellUser(L().homeSubBusyTitle(), L().homeSubBusyBody());
    co_return;
  }
  if (result.kind == SubUpdateKind::failed) {
    // Still failing with the old connection down: the user stays
    // disconnected and hears why.
    if (result.error == NodeError::empty) {
      co_await sayNoPlanOrVague();
    } else {
      co_await tellUser(L().homeSubUpdateFailedTitle(), L().homeSubStillFailedBody());
    }
    co_return;
  }
  if (result.lostName) {
    co_await tellUser(L().homeSubNodeGoneTitle(),
                      L().homeSubNodeGoneBody(arg::PreviousServer{*result.lostName},
                                              arg::ReplacementServer{nameOrEmpty(result.nowName)}));
    if (!self) co_return;
  }
  if (connection_->userDisconnectGen() != gen) co_return;
  QCoro::Task<bool> connecting = connectAndReport(true);
  const bool started = co_await connecting;
  if (!started || !self) co_return;
  co_await tellUser(L().homeSubUpdatedTitle(),
                    L().homeSubUpdatedBody(arg::ServerCount{result.count}));
}

QCoro::Task<bool> HomePageState::disconnectForReconnect(QString title, QString hint,
                                                        QString failureTitle) {
  QPointer<HomePageState> self(this);
  const std::weak_ptr<ScreenConnection> weak = connection_;
  connection_->setReconnecting(true);
  bool down = false;
  std::exception_ptr failure;
  {
    // Scoped, so that nothing here holds the connection after the wait.
    const std::function<QCoro::Task<bool>()> confirm = [conn = connection_] {
      return conn->disconnectAndConfirmDown();
    };
    QCoro::Task<bool> confirming = runWithBusy<bool>(page_, title, confirm, hint);
    try {
      down = co_await confirming;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure || !self || !down) {
    if (const auto conn = weak.lock()) conn->setReconnecting(false);
  }
  if (failure) std::rethrow_exception(failure);
  if (!self) co_return false;
  if (down) co_return true;  // reconnecting stays set until the retry ends
  co_await tellUser(std::move(failureTitle), L().homeSubNotDownBody());
  co_return false;
}

QCoro::Task<> HomePageState::afterSubUpdated(SubUpdateResult result) {
  QPointer<HomePageState> self(this);
  const auto conn = connection_;
  const QString now = nameOrEmpty(result.nowName);
  if ((conn->connected() || conn->busy()) && conn->runningListDiffers()) {
    // The running connection keeps the old list until the next connect.
    if (result.lostName) {
      co_await tellUser(L().homeSubNodeGoneTitle(),
                        L().homeSubNodeGoneConnectedBody(arg::PreviousServer{*result.lostName},
                                                         arg::ReplacementServer{now}));
    } else {
      co_await tellUser(L().homeSubUpdatedTitle(),
                        L().homeSubUpdatedNextConnBody(arg::ServerCount{result.count}));
    }
    co_return;
  }
  co_await tellUser(L().homeSubUpdatedTitle(),
                    L().homeSubUpdatedBody(arg::ServerCount{result.count}));
  if (!result.lostName || !self) co_return;
  co_await tellUser(L().homeSubNodeGoneTitle(),
                    L().homeSubNodeGoneBody(arg::PreviousServer{*result.lostName},
                                            arg::ReplacementServer{now}));
}

QCoro::Task<bool> HomePageState::sayNoPlanOrVague(bool vagueIfUnsure) {
  QPointer<HomePageState> self(this);
  const std::function<QCoro::Task<bool>()> check = [self] { return looksLikeNoPlanOf(self); };
  QCoro::Task<bool> checking = runWithBusy<bool>(page_, L().homeSubUpdateFailedTitle(), check,
                                                 L().homeCheckingPlanHint());
  const bool noPlan = co_await checking;
  if (!self) co_return true;
  if (noPlan) {
    // Servers still listed are left over and may not work.
    if (connection_->nodes().isEmpty()) {
      co_await tellNoPlan();
    } else {
      co_await tellNoPlan(L().homeSubNoPlanBody());
    }
    co_return true;
  }
  if (!vagueIfUnsure) co_return false;
  co_await tellUser(L().homeSubUpdateFailedTitle(), L().homeSubUpdateFailedBody());
  co_return true;
}

}  // namespace tarnwick::app
