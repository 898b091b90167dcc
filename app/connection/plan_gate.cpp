/*
 * Judges from the newest known session record whether the plan should hold back a connection.
 * Cached and fresh records, the latter also from a listener on SubscriptionRefresh, go through
 * setPlanStatus, which weighs traffic and expiry with the measured clock skew.
 * planBlockAfterRecheck lets a plan that is not blocked pass at once; for a blocked one recheck
 * tries to refresh the record first, and its answer is reused for a short while. Wall time dates
 * the data, while steady time measures the gaps between recoveries and between rechecks.
 */
#include "app/connection/plan_gate.h"

#include <chrono>

#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/connection/vpn_controller.h"
#include "app/net/clock_check.h"
#include "app/net/clock_skew.h"
#include "app/panel/subscription_refresh.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kGateRefreshLimit = 6s;
// Handed to the clock check itself, while kMeasureLimit bounds the whole wait around it.
constexpr auto kMeasureTimeout = 6s;
constexpr auto kMeasureLimit = 10s;

}  // namespace

PlanGateDeps PlanGateDeps::real(Scheduler& scheduler, bool airportMode) {
  PlanGateDeps deps{scheduler};
  deps.airportMode = airportMode;
  deps.refreshAccount = [](bool background) { return SubscriptionRefresh::now(background); };
  deps.measureClock = [] { return ClockCheck::measure(kMeasureTimeout); };
  return deps;
}

std::shared_ptr<PlanGate> PlanGate::create(std::shared_ptr<VpnController> controller,
                                           PlanGateDeps deps) {
  std::shared_ptr<PlanGate> gate(new PlanGate(std::move(controller), std::move(deps)));
  const std::weak_ptr<PlanGate> weak = gate;
  // Registered here and not in the constructor, because a weak pointer needs the shared owner to
  // exist. A strong one would keep the gate alive through the listener, and its destructor would
  // never remove it.
  gate->listenerId_ = SubscriptionRefresh::addListener([weak](const AirportSession& session) {
    if (const auto self = weak.lock()) self->onSubscriptionRefreshed(session);
  });
  return gate;
}

PlanGate::PlanGate(std::shared_ptr<VpnController> controller, PlanGateDeps deps)
    : ctl_(std::move(controller)), deps_(std::move(deps)) {}

PlanGate::~PlanGate() { dispose(); }

void PlanGate::dispose() {
  // A negative id means nothing is registered, so an explicit dispose followed by the destructor
  // removes the listener once.
  if (listenerId_ < 0) return;
  SubscriptionRefresh::removeListener(listenerId_);
  listenerId_ = -1;
}

// ---- the status ----

void PlanGate::setPlanStatus(const AirportSession& session, bool fromCache,
                             std::optional<qint64> dataAtMs) {
  // Whether the status had an alert before this one: a plain flag, which
  // the optimiser can follow where an optional of the alert trips it up.
  const bool hadAlert = planStatus_.has_value() && planStatus_->alert != PlanAlert::none;
  // A cached record that arrives late must not replace a status judged from fresh data. Testing
  // planStatusAt_ lets the very first status through, whatever its source.
  if (fromCache && !planFromCache_ && planStatusAt_) return;

  // A skew that is old or from another source is still passed on, but marked as not trusted.
  const bool trusted = clockSkewSource() == u"ntp" && !clockSkewIsStale();
  const std::optional<int> skew = clockSkewSeconds();
  const qint64 now = deps_.scheduler.wallMs();
  planStatus_ = PlanStatus::of(skew ? std::optional<qint64>(*skew) : std::nullopt, trusted,
                               session.expiredAt, session.total, session.used, now);
  planStatusAt_ = now;
  // The age of the data, not of the judgement: a cached record stored two hours ago is judged now
  // but dated two hours back, or left undated if its time is unknown. recheck relies on this to
  // decide how far to believe a block.
  planDataAt_ = fromCache ? dataAtMs : std::optional<qint64>(now);
  planFromCache_ = fromCache;

  // hadAlert was read before the status was overwritten, so this sees the step from an alert to
  // none. A first status cannot count as a recovery.
  if (hadAlert && planStatus_->alert == PlanAlert::none) {
    onPlanRecovered();
  }
}

void PlanGate::noteCachedSession(const AirportSession& session, std::optional<qint64> storedAtMs) {
  // A cached record fills an empty slot but does not displace a session already held.
  if (!session_) session_ = session;
  setPlanStatus(session, true, storedAtMs);
}

void PlanGate::noteFreshSession(const AirportSession& session) {
  session_ = session;
  setPlanStatus(session, false);
}

void PlanGate::onSubscriptionRefreshed(const AirportSession& session) {
  if (ctl_->disposed()) return;
  noteFreshSession(session);
  ctl_->notify();
}

void PlanGate::onPlanRecovered() {
  if (!deps_.airportMode || ctl_->disposed()) return;
  const qint64 now = deps_.scheduler.steadyMs();
  // A recovery inside the gap is dropped, not postponed, and does not extend the gap.
  if (planRecoveredAt_ && now - *planRecoveredAt_ < kRecoveryGapMs) return;
  planRecoveredAt_ = now;
  DiagLog::add(QStringLiteral("订阅: 套餐恢复正常,补拉一次线路"));
  if (deps_.onRecovered) deps_.onRecovered();
}

// ---- refresh and clock ----

QCoro::Task<bool> PlanGate::refreshSubscriptionNow(bool awaitClock) {
  const auto self = shared_from_this();
  if (!deps_.airportMode) co_return false;
  try {
    // Waiting lets the new record be judged with the new skew. Otherwise the measurement runs
    // alongside, so a slow one does not use up the caller's time, and the record may be judged
    // with the old skew.
    if (awaitClock) {
      co_await ensureClockMeasured();
    } else {
      spawn(ensureClockMeasured(), QStringLiteral("clock measure"));
    }
    ctl_->notify();
    const std::optional<AirportSession> record = co_await deps_.refreshAccount(true);
    // Without a record the earlier session and status stay in force.
    if (!record) {
      ctl_->notify();
      co_return false;
    }
    noteFreshSession(*record);
    ctl_->notify();
    co_return true;
  } catch (...) {
    ctl_->notify();
    throw;
  }
}

QCoro::Task<> PlanGate::ensureClockMeasured() {
  if (!clockSkewIsStale()) return []() -> QCoro::Task<> { co_return; }();
  const auto self = shared_from_this();
  // The callback owns a reference, so the gate lives until the measurement has run.
  return clockMeasure_.run([self] { return self->measureClockOnce(); });
}

QCoro::Task<> PlanGate::measureClockOnce() {
  const auto self = shared_from_this();
  try {
    const auto measured =
        co_await withTimeout(deps_.measureClock(), kMeasureLimit, deps_.scheduler);
    // Empty outside means the wait ran out, empty inside that the check gave no figure; neither
    // touches the recorded skew.
    if (measured && *measured) {
      recordClockSkewFromCheck(**measured);
      DiagLog::add("时钟: 重新量到偏差 " + QString::number(**measured) + " 秒(正数=本机快)");
    }
  } catch (...) {
    // No result: the old record stays, and an expiry is not trusted.
  }
}

// ---- the gate ----

QCoro::Task<std::optional<PlanStatus>> PlanGate::planBlockAfterRecheck() {
  // An empty result means the connection may go ahead.
  if (!planStatus_ || !planStatus_->blocked()) {
    return []() -> QCoro::Task<std::optional<PlanStatus>> { co_return std::nullopt; }();
  }
  if (planRecheckAt_ && deps_.scheduler.steadyMs() - *planRecheckAt_ < kReuseMs) {
    // The last result goes in as a parameter because parameters are copied into the coroutine's
    // frame; a capture would live in the temporary lambda, which is gone once this statement ends.
    // It may be empty, when the last recheck chose to let the user try.
    return [](std::optional<PlanStatus> last) -> QCoro::Task<std::optional<PlanStatus>> {
      co_return last;
    }(planRecheckResult_);
  }
  return recheck();
}

QCoro::Task<std::optional<PlanStatus>> PlanGate::recheck() {
  const auto self = shared_from_this();
  planRechecking_ = true;
  ctl_->notify();
  bool refreshed = false;
  try {
    const std::optional<bool> inTime =
        co_await withTimeout(refreshSubscriptionNow(false), kGateRefreshLimit, deps_.scheduler);
    // A timeout counts like a refresh that brought nothing.
    refreshed = inTime.value_or(false);
  } catch (...) {
    // The recheck time is not stamped on this path, so the next attempt asks again.
    planRechecking_ = false;
    ctl_->notify();
    throw;
  }

  std::optional<PlanStatus> result;
  // Read again after the wait, since the refresh or another source of fresh records may have
  // replaced the status.
  if (planStatus_ && planStatus_->blocked()) {
    const qint64 now = deps_.scheduler.wallMs();
    // A block needs data that was just fetched or is recent enough. If the refresh failed and the
    // record is older than kLenientAfterMs or undated, the result stays empty, so that stale data
    // cannot lock the user out.
    if (!refreshed && (!planDataAt_ || now - *planDataAt_ > kLenientAfterMs)) {
      const QString age = planDataAt_
                              ? "已经 " + QString::number((now - *planDataAt_) / 60'000) + " 分钟"
                              : QStringLiteral("年龄不明");
      DiagLog::add("连接前复核:刷不到新数据,而手上这份" + age + " —— 不拦了,让用户自己试");
    } else {
      DiagLog::add("连接被拦:" + planAlertName(planStatus_->alert) + "(已用 " +
                   QString::number(planStatus_->used) + "/" + QString::number(planStatus_->total) +
                   (refreshed ? QStringLiteral(",数据是刚拉的") : QStringLiteral(",数据尚新")) +
                   ")");
      result = planStatus_;
    }
  } else {
    DiagLog::add(QStringLiteral("连接前复核:套餐已恢复正常,放行"));
  }
  // Stamped after the wait, so the reuse period runs from the answer and not from the question.
  planRecheckAt_ = deps_.scheduler.steadyMs();
  planRecheckResult_ = result;
  planRechecking_ = false;
  ctl_->notify();
  co_return result;
}

}  // namespace tarnwick::app
