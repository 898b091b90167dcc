#pragma once

// The connection controller's plan status and its pre-connect plan gate.
//
// The status comes from the account record: at each node-list load from the
// cached record, then from every fresh one (panel heartbeat, account
// refresh). A status computed from fresh data is never replaced by one
// computed from the cache.
//
// The gate refuses a connect only for traffic used up or an expiry by a
// confirmed clock, and only after one refresh of the account record (6 s at
// most) could not clear it. A refresh that fails does not block on data
// older than 10 minutes: a stale "used up" lets the user try. Gate runs
// within 5 s of each other share one answer. In plain mode there is no plan
// status and the gate always allows.
//
// Hooked into the controller as its planGate and clockWait (see
// connection_parts.h).

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/scheduler.h"
#include "app/async/single_flight.h"
#include "app/panel/airport_api.h"
#include "app/panel/plan_status.h"

namespace tarnwick::app {

class VpnController;

struct PlanGateDeps {
  Scheduler& scheduler;
  bool airportMode = false;
  // The account refresh (SubscriptionRefresh::now).
  std::function<QCoro::Task<std::optional<AirportSession>>(bool background)> refreshAccount =
      nullptr;
  // A clock measurement in seconds (ClockCheck::measure with a 6 s limit).
  std::function<QCoro::Task<std::optional<int>>()> measureClock = nullptr;
  // A plan came back to normal: the owner reloads the servers.
  std::function<void()> onRecovered = nullptr;

  // The real account refresh and clock measurement.
  static PlanGateDeps real(Scheduler& scheduler, bool airportMode);
};

class PlanGate : public std::enable_shared_from_this<PlanGate> {
 public:
  static constexpr qint64 kReuseMs = 5'000;
  static constexpr qint64 kLenientAfterMs = 10 * 60'000;
  static constexpr qint64 kRecoveryGapMs = 30 * 60'000;

  // Listens to account refreshes until dispose().
  static std::shared_ptr<PlanGate> create(std::shared_ptr<VpnController> controller,
                                          PlanGateDeps deps);
  ~PlanGate();
  void dispose();

  // Computes the status from `session`; a cached record (fromCache) never
  // replaces a status computed from fresh data. `dataAtMs` is when the
  // cached record was stored (wall ms).
  void setPlanStatus(const AirportSession& session, bool fromCache,
                     std::optional<qint64> dataAtMs = std::nullopt);
  // The record a node-list load read from the store.
  void noteCachedSession(const AirportSession& session, std::optional<qint64> storedAtMs);
  // A fresh record from the panel (heartbeat); the caller notifies.
  void noteFreshSession(const AirportSession& session);
  // The account-refresh listener.
  void onSubscriptionRefreshed(const AirportSession& session);

  // Refreshes the account record now; false when there is none.
  QCoro::Task<bool> refreshSubscriptionNow(bool awaitClock = true);
  // Measures the clock again when the recorded skew is stale; one
  // measurement at a time.
  QCoro::Task<> ensureClockMeasured();
  // The plan gate: a status when the connect is refused.
  QCoro::Task<std::optional<PlanStatus>> planBlockAfterRecheck();

  const std::optional<PlanStatus>& planStatus() const { return planStatus_; }
  std::optional<qint64> planStatusAt() const { return planStatusAt_; }
  std::optional<qint64> planDataAt() const { return planDataAt_; }
  bool planFromCache() const { return planFromCache_; }
  const std::optional<AirportSession>& session() const { return session_; }
  bool planRechecking() const { return planRechecking_; }

 private:
  PlanGate(std::shared_ptr<VpnController> controller, PlanGateDeps deps);

  void onPlanRecovered();
  QCoro::Task<> measureClockOnce();
  QCoro::Task<std::optional<PlanStatus>> recheck();

  std::shared_ptr<VpnController> ctl_;
  PlanGateDeps deps_;
  int listenerId_ = -1;

  std::optional<PlanStatus> planStatus_;
  std::optional<qint64> planStatusAt_;  // wall ms
  std::optional<qint64> planDataAt_;    // wall ms
  bool planFromCache_ = true;
  std::optional<AirportSession> session_;
  bool planRechecking_ = false;
  std::optional<qint64> planRecheckAt_;  // steady ms
  std::optional<PlanStatus> planRecheckResult_;
  std::optional<qint64> planRecoveredAt_;  // steady ms
  SingleFlight<> clockMeasure_;
};

}  // namespace tarnwick::app
