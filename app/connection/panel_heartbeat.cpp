/*
 * Asks the panel for the account's subscription at a fixed period and passes the answer to the
 * plan gate, the stored session and, when there is cause, the server list. A timer tick or a
 * resume enters refreshAliveIp, which takes the aliveInFlight_ flag and starts beat; beat bounds
 * its wait on request and gives a usable reply to takeReply. The flag follows the network call,
 * not the wait, so request releases it once started and beat releases it before that point. The
 * coroutines hold shared_from_this across their suspensions, so a shared_ptr must own the object.
 */
#include "app/connection/panel_heartbeat.h"

#include <exception>

#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/connection/node_list.h"
#include "app/connection/plan_gate.h"
#include "app/connection/vpn_controller.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/portal_api.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kReplyLimit = 8s;

// The fields whose change makes the stored record worth writing again.
bool samePlanRecord(const AirportSession& a, const AirportSession& b) {
  return a.used == b.used && a.total == b.total && a.expiredAt == b.expiredAt &&
         a.subscribeUrl == b.subscribeUrl && a.planName == b.planName && a.planId == b.planId &&
         a.planIdKnown == b.planIdKnown;
}

}  // namespace

PanelHeartbeatDeps PanelHeartbeatDeps::real(Scheduler& scheduler, bool airportMode,
                                            std::chrono::seconds period) {
  PanelHeartbeatDeps deps{scheduler};
  deps.airportMode = airportMode;
  deps.period = period;
  deps.ask = [](QString token) {
    return AirportGateway::instance().json(PortalApi::subscription(), PortalApi::authHeaders(token),
                                           true);
  };
  return deps;
}

std::shared_ptr<PanelHeartbeat> PanelHeartbeat::create(std::shared_ptr<VpnController> controller,
                                                       std::shared_ptr<NodeList> nodes,
                                                       std::shared_ptr<PlanGate> plan,
                                                       PanelHeartbeatDeps deps) {
  // The constructor is private, which rules out make_shared here.
  return std::shared_ptr<PanelHeartbeat>(new PanelHeartbeat(std::move(controller), std::move(nodes),
                                                            std::move(plan), std::move(deps)));
}

PanelHeartbeat::PanelHeartbeat(std::shared_ptr<VpnController> controller,
                               std::shared_ptr<NodeList> nodes, std::shared_ptr<PlanGate> plan,
                               PanelHeartbeatDeps deps)
    : ctl_(std::move(controller)),
      nodes_(std::move(nodes)),
      plan_(std::move(plan)),
      deps_(std::move(deps)) {}

void PanelHeartbeat::startAliveTimer(bool immediate) {
  // Cancelling first keeps a restart from leaving two timers running. The callback holds a weak
  // pointer, so a pending timer does not keep the heartbeat alive, and a tick after its end does
  // nothing.
  timer_.cancel();
  const std::weak_ptr<PanelHeartbeat> weak = weak_from_this();
  timer_ = deps_.scheduler.periodic(deps_.period, [weak] {
    if (const auto self = weak.lock()) spawn(self->refreshAliveIp(), QStringLiteral("heartbeat"));
  });
  if (immediate) spawn(refreshAliveIp(), QStringLiteral("heartbeat"));
}

void PanelHeartbeat::pauseAlive() { timer_.cancel(); }

void PanelHeartbeat::resumeAlive() {
  if (!deps_.airportMode || ctl_->disposed() || timer_.isActive()) return;
  const qint64 periodMs = std::chrono::milliseconds(deps_.period).count();
  // A heartbeat that never asked beats at once. Otherwise the timer starts a whole new period:
  // with 300 s, a beat at 0 and a resume at 20 s, the next beat comes at 320 s.
  const bool immediate = !lastAliveAt_ || deps_.scheduler.bootMs() - *lastAliveAt_ >= periodMs;
  startAliveTimer(immediate);
}

QCoro::Task<> PanelHeartbeat::refreshAliveIp() {
  // Not a coroutine itself: the flag is set before beat is entered, so a second call finds it
  // taken. That caller gets a finished task and does not wait for the running beat.
  if (!deps_.airportMode || aliveInFlight_) return []() -> QCoro::Task<> { co_return; }();
  aliveInFlight_ = true;
  return beat();
}

QCoro::Task<std::optional<PanelJson>> PanelHeartbeat::request(QString token) {
  // When the wait in beat has given up, this reference keeps the object alive until the reply ends
  // and the flag can be cleared.
  const auto self = shared_from_this();
  std::optional<PanelJson> reply;
  try {
    reply = co_await deps_.ask(token);
  } catch (...) {
    aliveInFlight_ = false;
    throw;
  }
  aliveInFlight_ = false;
  co_return reply;
}

QCoro::Task<> PanelHeartbeat::beat() {
  const auto self = shared_from_this();
  // Tells the catch block who releases the flag. If reading the token throws, request never ran
  // and beat must do it; later, request may still be running, and clearing the flag here would let
  // a second one start beside it.
  bool requested = false;
  try {
    const QString token = co_await Store::getToken();
    if (token.isEmpty()) {
      aliveInFlight_ = false;
      co_return;
    }
    // Stamped before asking, so a beat that fails or times out also counts for the gap in
    // resumeAlive; a beat without a token does not.
    lastAliveAt_ = deps_.scheduler.bootMs();
    requested = true;
    const auto inTime = co_await withTimeout(request(token), kReplyLimit, deps_.scheduler);
    // The outer optional is empty on a timeout, the inner one when no JSON object came back.
    if (ctl_->disposed() || !inTime || !*inTime) co_return;
    const PanelJson& reply = **inTime;
    if (const PanelJson* data = member(reply, "data"); data && data->is_object()) {
      aliveIp_ = numOrNull(member(*data, "alive_ip"));
      deviceLimit_ = numOrNull(member(*data, "device_limit"));
      ctl_->notify();
    }
    co_await takeReply(reply, token);
  } catch (...) {
    if (!requested) aliveInFlight_ = false;
    DiagLog::add(QStringLiteral("心跳失败:") + describeException(std::current_exception()));
  }
}

bool PanelHeartbeat::netRetryDue() const {
  const NodeError error = nodes_->nodeError();
  const bool networkish =
      error == NodeError::network ||
      (error == NodeError::locked && nodes_->lockedReason() == SubCryptoReason::keyUnavailable);
  // The comparison is strict, so a retry exactly 30 minutes after the last is not yet due. While
  // no retry has been stamped, the first one is due at once.
  return ctl_->nodes().isEmpty() && networkish &&
         (!nodesNetRetryAt_ || deps_.scheduler.bootMs() - *nodesNetRetryAt_ > kNetRetryGapMs);
}

QCoro::Task<> PanelHeartbeat::takeReply(PanelJson reply, QString token) {
  const auto self = shared_from_this();
  const std::optional<Store::Json> stored = co_await Store::getSession();
  std::optional<AirportSession> old;
  if (stored) old = AirportSession::fromJson(*stored);
  const std::optional<AirportSession> fresh = AirportSession::fromSubscribeApi(
      reply, old ? std::optional<QString>(old->planName) : std::nullopt,
      old ? std::optional<QString>(old->subscribeUrl) : std::nullopt);
  if (!fresh) {
    DiagLog::add(QStringLiteral("心跳: 订阅返回里没有可用数据,这次没刷新套餐状态"));
    co_return;
  }
  // The login may have changed during the request or the store reads above, so the token is read
  // again and compared with the one the request carried. This must stay ahead of the gate and the
  // save.
  const QString tokenNow = co_await Store::getToken();
  if (ctl_->disposed()) co_return;
  if (tokenNow.isEmpty() || tokenNow != token) {
    DiagLog::add(QStringLiteral("心跳: 拿到数据时账号已经变了,丢弃"));
    co_return;
  }
  plan_->noteFreshSession(*fresh);
  if (old && samePlanRecord(*old, *fresh)) {
    co_await Store::touchSessionAt();
  } else {
    co_await Store::saveSession(fresh->toJson(), ctl_->accountEpoch());
  }

  // Without a stored record the old address counts as empty, so a first non-empty address is a
  // change.
  const bool addressChanged = (old ? old->subscribeUrl : QString()) != fresh->subscribeUrl;
  // Taken before the reload, which can change the error and list it is read from; the value is
  // needed again afterwards.
  const bool retryDue = netRetryDue();
  if (!((addressChanged && !fresh->subscribeUrl.isEmpty()) || retryDue || subRetryOwed_)) {
    co_return;
  }
  if (addressChanged) {
    DiagLog::add(QStringLiteral("心跳: 订阅地址变了,顺手把线路也拉一遍"));
  } else if (subRetryOwed_) {
    DiagLog::add(QStringLiteral("心跳: 上次撞车欠着一发,补上"));
  } else {
    DiagLog::add(QStringLiteral("心跳: 上次是网络原因没拉到线路,补拉一次"));
  }
  const SubRefreshOutcome outcome = co_await nodes_->refreshSubKeepingSelection();
  // A reload that did not run is owed, and the next beat that gets this far makes it even though
  // the saved address no longer differs.
  subRetryOwed_ = !outcome.ran;
  // Only a due retry that ran starts a new half hour; a collision leaves it due.
  if (outcome.ran && retryDue) nodesNetRetryAt_ = deps_.scheduler.bootMs();
}

}  // namespace tarnwick::app
