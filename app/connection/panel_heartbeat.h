#pragma once

// The panel heartbeat: in panel mode, every aliveRefreshSeconds (60 to
// 3600 s) the controller reads the account's "me/subscription" in the
// background for the online-device count and the plan record, and reloads
// the servers when the subscription address changed, when a reload it
// started collided with another load, or (at most once per 30 min) when the
// last load failed for the network.
//
// Paused while the application is not in the foreground; resuming beats at
// once only when a whole period has passed since the last beat. That gap and
// the half hour between list retries are measured on the boot clock, so time
// the machine spent asleep counts: opening the lid beats at once. One beat at
// a time: a request that outlives the 8 s wait still holds the next beat
// off until it ends. A reply that arrives after the login changed is
// dropped without storing anything.

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/scheduler.h"
#include "app/panel/airport_api.h"

namespace tarnwick::app {

class NodeList;
class PlanGate;
class VpnController;

struct PanelHeartbeatDeps {
  Scheduler& scheduler;
  bool airportMode = false;
  std::chrono::seconds period{300};  // BrandConfig::aliveRefreshInterval()
  // "me/subscription" for a login token as a background request; nothing
  // when no JSON object came back.
  std::function<QCoro::Task<std::optional<PanelJson>>(QString token)> ask = nullptr;

  static PanelHeartbeatDeps real(Scheduler& scheduler, bool airportMode,
                                 std::chrono::seconds period);
};

class PanelHeartbeat : public std::enable_shared_from_this<PanelHeartbeat> {
 public:
  static constexpr qint64 kNetRetryGapMs = 30 * 60'000;

  static std::shared_ptr<PanelHeartbeat> create(std::shared_ptr<VpnController> controller,
                                                std::shared_ptr<NodeList> nodes,
                                                std::shared_ptr<PlanGate> plan,
                                                PanelHeartbeatDeps deps);

  // (Re)starts the periodic beat; `immediate` beats now as well.
  void startAliveTimer(bool immediate = true);
  void pauseAlive();
  void resumeAlive();
  // One beat.
  QCoro::Task<> refreshAliveIp();

  bool timerRunning() const { return timer_.isActive(); }
  bool aliveInFlight() const { return aliveInFlight_; }
  std::optional<qint64> lastAliveAt() const { return lastAliveAt_; }  // boot ms
  std::optional<qint64> aliveIp() const { return aliveIp_; }
  std::optional<qint64> deviceLimit() const { return deviceLimit_; }
  bool subRetryOwed() const { return subRetryOwed_; }

 private:
  PanelHeartbeat(std::shared_ptr<VpnController> controller, std::shared_ptr<NodeList> nodes,
                 std::shared_ptr<PlanGate> plan, PanelHeartbeatDeps deps);

  QCoro::Task<std::optional<PanelJson>> request(QString token);
  QCoro::Task<> beat();
  QCoro::Task<> takeReply(PanelJson reply, QString token);
  bool netRetryDue() const;

  std::shared_ptr<VpnController> ctl_;
  std::shared_ptr<NodeList> nodes_;
  std::shared_ptr<PlanGate> plan_;
  PanelHeartbeatDeps deps_;

  TimerHandle timer_;
  bool aliveInFlight_ = false;
  std::optional<qint64> lastAliveAt_;
  std::optional<qint64> aliveIp_;
  std::optional<qint64> deviceLimit_;
  std::optional<qint64> nodesNetRetryAt_;  // boot ms
  bool subRetryOwed_ = false;
};

}  // namespace tarnwick::app
