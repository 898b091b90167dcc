#include "app/connection/connection_parts.h"

#include <utility>

#include "app/async/spawn.h"

namespace tarnwick::app {
namespace {

struct WeakParts {
  std::weak_ptr<NodeList> nodes;
  std::weak_ptr<PlanGate> plan;
  std::weak_ptr<PanelHeartbeat> heartbeat;
  std::weak_ptr<DailyRefresh> daily;
  std::weak_ptr<LatencyRound> latency;
};

QCoro::Task<std::optional<PlanStatus>> allow() { co_return std::nullopt; }
QCoro::Task<> nothing() { co_return; }

}  // namespace

ConnectionParts ConnectionParts::create(VpnControllerDeps deps, VpnControllerHooks hooks,
                                        NodeListHooks nodeHooks,
                                        std::shared_ptr<CoreRunner> core) {
  const auto weak = std::make_shared<WeakParts>();
  const BrandConfig brand = deps.brand;
  const bool airport = brand.airportMode();
  Scheduler& scheduler = deps.scheduler;

  hooks.planGate = [weak] {
    const auto plan = weak->plan.lock();
    return plan ? plan->planBlockAfterRecheck() : allow();
  };
  hooks.clockWait = [weak] {
    const auto plan = weak->plan.lock();
    return plan ? plan->ensureClockMeasured() : nothing();
  };
  hooks.beforeTick = [weak, before = std::move(hooks.beforeTick)] {
    if (before) before();
    if (const auto daily = weak->daily.lock()) daily->onTick();
  };
  hooks.onStart = [weak, airport, onStart = std::move(hooks.onStart)] {
    if (onStart) onStart();
    if (const auto heartbeat = weak->heartbeat.lock(); heartbeat && airport) {
      heartbeat->startAliveTimer();
    }
    if (const auto nodes = weak->nodes.lock()) {
      spawn(nodes->loadNodes(), QStringLiteral("load nodes"));
    }
  };
  hooks.onDispose = [weak, onDispose = std::move(hooks.onDispose)] {
    if (onDispose) onDispose();
    if (const auto latency = weak->latency.lock()) latency->roundDispose();
    if (const auto heartbeat = weak->heartbeat.lock()) heartbeat->pauseAlive();
    if (const auto plan = weak->plan.lock()) plan->dispose();
  };
  nodeHooks.cachedSession = [weak](const AirportSession& session, std::optional<qint64> at) {
    if (const auto plan = weak->plan.lock()) plan->noteCachedSession(session, at);
  };

  // Server selection: a pick during a node-list load survives the load.
  hooks.noteSelected = [weak, noteSelected = std::move(hooks.noteSelected)](int index) {
    if (noteSelected) noteSelected(index);
    if (const auto nodes = weak->nodes.lock()) nodes->noteSelected(index);
  };

  ConnectionParts parts;
  parts.controller = VpnController::create(std::move(deps), std::move(hooks));
  if (!nodeHooks.reconnecting) {
    nodeHooks.reconnecting = [controller = std::weak_ptr<VpnController>(parts.controller)] {
      const auto c = controller.lock();
      return c && c->reconnecting();
    };
  }
  parts.nodes = NodeList::create(parts.controller, airport, std::move(nodeHooks));
  PlanGateDeps planDeps = PlanGateDeps::real(scheduler, airport);
  planDeps.onRecovered = [weak] {
    if (const auto daily = weak->daily.lock()) daily->clearRetry();
    if (const auto nodes = weak->nodes.lock()) {
      spawn(nodes->refreshSubKeepingSelection(), QStringLiteral("plan recovered reload"));
    }
  };
  parts.plan = PlanGate::create(parts.controller, std::move(planDeps));
  parts.heartbeat = PanelHeartbeat::create(
      parts.controller, parts.nodes, parts.plan,
      PanelHeartbeatDeps::real(scheduler, airport, brand.aliveRefreshInterval()));
  parts.daily = DailyRefresh::create(
      parts.nodes,
      DailyRefreshDeps{scheduler, airport, brand.subRefreshMinuteOfDay(), brand.subRefreshAt});

  if (!core) core = makeProcessCoreRunner(defaultCorePath());
  parts.latency = LatencyRound::create(
      parts.controller,
      LatencyRoundDeps{scheduler, std::move(core), brand, [weak] {
                         const auto plan = weak->plan.lock();
                         return plan ? plan->ensureClockMeasured() : nothing();
                       }});

  weak->nodes = parts.nodes;
  weak->plan = parts.plan;
  weak->heartbeat = parts.heartbeat;
  weak->daily = parts.daily;
  weak->latency = parts.latency;
  return parts;
}

}  // namespace tarnwick::app
