/*
 * Builds the connection's parts and ties them together through callbacks. The parts need each
 * other, so the callbacks share one WeakParts that is still empty while the parts are created and
 * is filled at the very end. Each callback locks the part it needs when it is called and falls
 * back to a neutral result if the part is absent. Hooks from the creator are either kept in place
 * of the default, run before the added work, or replaced, depending on the hook.
 */
#include "app/connection/connection_parts.h"

#include <utility>

#include "app/async/spawn.h"
#include "app/connection/auto_node_selection.h"

namespace tarnwick::app {
namespace {

// Weak pointers keep a callback held by one part from keeping another alive, which could otherwise
// close a cycle of owners.
struct WeakParts {
  std::weak_ptr<NodeList> nodes;
  std::weak_ptr<PlanGate> plan;
  std::weak_ptr<PanelHeartbeat> heartbeat;
  std::weak_ptr<DailyRefresh> daily;
  std::weak_ptr<LatencyRound> latency;
  std::weak_ptr<RetestOne> retest;
  std::weak_ptr<StartupPick> pick;
};

// Neutral results for callbacks whose part is absent: not blocked, nothing to wait for, and false.
// They are coroutines so that both arms of a conditional have the same task type.
QCoro::Task<std::optional<PlanStatus>> allow() { co_return std::nullopt; }
QCoro::Task<> nothing() { co_return; }
QCoro::Task<bool> no() { co_return false; }

// The node list's latency neighbours, unless the creator set them.
void wireLatencyHooks(NodeListHooks& hooks, const std::shared_ptr<WeakParts>& weak) {
  if (!hooks.restoreLatencyCacheOnce) {
    hooks.restoreLatencyCacheOnce = [weak] {
      const auto latency = weak->latency.lock();
      return latency ? latency->restoreLatencyCacheOnce() : no();
    };
  }
  if (!hooks.dropDelaysOfReplacedMachines) {
    hooks.dropDelaysOfReplacedMachines = [weak](const TagKeyMap& oldTags) {
      if (const auto latency = weak->latency.lock()) latency->dropDelaysOfReplacedMachines(oldTags);
    };
  }
  if (!hooks.preferredFastestNode) {
    hooks.preferredFastestNode = [weak](const QList<ProxyNode>& nodes) -> std::optional<int> {
      const auto latency = weak->latency.lock();
      if (!latency) return std::nullopt;
      // The hook wants an index only, so the delay of the result is dropped here.
      const auto best = preferredFastestNode(nodes, latency->delays());
      return best ? std::optional<int>(best->index) : std::nullopt;
    };
  }
  if (!hooks.firstAutoPickEligible) {
    hooks.firstAutoPickEligible =
        [](const QList<ProxyNode>& nodes,
           const std::function<bool(const ProxyNode&)>& usable) -> std::optional<int> {
      // Translates the caller's test of a node into the test of an index that autoPickEligible
      // expects. Capturing by reference works because the test is called only before
      // autoPickEligible returns.
      const QList<bool> eligible =
          autoPickEligible(nodes, [&](int i) { return usable(nodes[i]); });
      const qsizetype first = eligible.indexOf(true);
      // indexOf gives -1 when no node is eligible, which becomes nullopt.
      return first >= 0 ? std::optional<int>(static_cast<int>(first)) : std::nullopt;
    };
  }
  if (!hooks.roundRunning) {
    hooks.roundRunning = [weak] {
      const auto latency = weak->latency.lock();
      return latency && latency->roundRunning();
    };
  }
}

}  // namespace

ConnectionParts ConnectionParts::create(VpnControllerDeps deps, VpnControllerHooks hooks,
                                        NodeListHooks nodeHooks,
                                        std::shared_ptr<CoreRunner> core) {
  const auto weak = std::make_shared<WeakParts>();
  // Copied now because deps is moved into the controller below, while the brand is still needed
  // for the parts after it.
  const BrandConfig brand = deps.brand;
  const bool airport = brand.airportMode();
  Scheduler& scheduler = deps.scheduler;

  // Set without looking at a creator's value: the plan part always answers here and for the clock
  // wait.
  hooks.planGate = [weak] {
    const auto plan = weak->plan.lock();
    return plan ? plan->planBlockAfterRecheck() : allow();
  };
  hooks.clockWait = [weak] {
    const auto plan = weak->plan.lock();
    return plan ? plan->ensureClockMeasured() : nothing();
  };
  // The creator's hook is moved into the capture before the member is overwritten, so both run,
  // the creator's first. onStart, onDispose and noteSelected are chained the same way.
  hooks.beforeTick = [weak, before = std::move(hooks.beforeTick)] {
    if (before) before();
    if (const auto daily = weak->daily.lock()) daily->onTick();
    if (const auto latency = weak->latency.lock()) latency->pruneExpiredLatency();
  };
  hooks.onStart = [weak, airport, onStart = std::move(hooks.onStart)] {
    if (onStart) onStart();
    // The alive timer runs in airport mode only; loading the nodes below happens in every mode.
    if (const auto heartbeat = weak->heartbeat.lock(); heartbeat && airport) {
      heartbeat->startAliveTimer();
    }
    if (const auto pick = weak->pick.lock()) {
      spawn(pick->loadNodesAndAutoSelect(), QStringLiteral("load nodes"));
    }
  };
  // After the creator's hook, these parts are stopped in the reverse of their creation order: the
  // single retest before the latency round it was built on, the plan last.
  hooks.onDispose = [weak, onDispose = std::move(hooks.onDispose)] {
    if (onDispose) onDispose();
    if (const auto retest = weak->retest.lock()) retest->retestDispose();
    if (const auto latency = weak->latency.lock()) latency->roundDispose();
    if (const auto heartbeat = weak->heartbeat.lock()) heartbeat->pauseAlive();
    if (const auto plan = weak->plan.lock()) plan->dispose();
  };
  // A default only: a hook set by the creator stays as it is.
  if (!hooks.cancelRetests) {
    hooks.cancelRetests = [weak](const QString& reason) {
      if (const auto retest = weak->retest.lock()) retest->cancelRetests(reason);
    };
  }
  if (!hooks.dropStaleDelays) {
    hooks.dropStaleDelays = [weak] {
      if (const auto latency = weak->latency.lock()) latency->dropDelaysOfChangedMachines();
    };
  }
  wireLatencyHooks(nodeHooks, weak);
  nodeHooks.cachedSession = [weak](const AirportSession& session, std::optional<qint64> at) {
    if (const auto plan = weak->plan.lock()) plan->noteCachedSession(session, at);
  };

  // Server selection: a pick during a node-list load survives the load.
  hooks.noteSelected = [weak, noteSelected = std::move(hooks.noteSelected)](int index) {
    if (noteSelected) noteSelected(index);
    if (const auto nodes = weak->nodes.lock()) nodes->noteSelected(index);
    if (const auto pick = weak->pick.lock()) pick->noteSelected();
  };

  ConnectionParts parts;
  parts.controller = VpnController::create(std::move(deps), std::move(hooks));
  // This default has to wait until the controller exists, and captures it directly because
  // WeakParts has no entry for it.
  if (!nodeHooks.reconnecting) {
    nodeHooks.reconnecting = [controller = std::weak_ptr<VpnController>(parts.controller)] {
      const auto c = controller.lock();
      return c && c->reconnecting();
    };
  }
  parts.nodes = NodeList::create(parts.controller, airport, std::move(nodeHooks));
  PlanGateDeps planDeps = PlanGateDeps::real(scheduler, airport);
  // A recovered plan first clears the daily refresh's retry, then reloads the node list in a
  // spawned task, so the callback itself does not wait for the reload.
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

  // Without a core from the creator a process-based one is made; the latency round and the single
  // retest then share the same runner.
  if (!core) core = makeProcessCoreRunner(defaultCorePath());
  const auto clockWait = [weak] {
    const auto plan = weak->plan.lock();
    return plan ? plan->ensureClockMeasured() : nothing();
  };
  // The latency round is created before the retest part, so it reaches it through WeakParts
  // instead of a direct pointer.
  const auto cancelRetests = [weak](const QString& reason) {
    if (const auto retest = weak->retest.lock()) retest->cancelRetests(reason);
  };
  parts.latency = LatencyRound::create(
      parts.controller, LatencyRoundDeps{scheduler, core, brand, clockWait, cancelRetests});

  parts.retest = RetestOne::create(parts.controller, parts.latency, parts.nodes,
                                   RetestOneDeps{scheduler, core, brand, clockWait});
  parts.pick = StartupPick::create(
      parts.controller, parts.nodes, parts.latency,
      StartupPickDeps{[weak] {
                        const auto latency = weak->latency.lock();
                        return latency ? latency->speedTest() : nothing();
                      },
                      [controller = std::weak_ptr(parts.controller)](int index) {
                        const auto ctl = controller.lock();
                        return ctl ? ctl->select(index, false) : nothing();
                      }});

  // From here on the callbacks find their parts. A callback called earlier would have taken its
  // neutral result, so nothing above may rely on one. WeakParts owns none of them; the returned
  // struct holds the owning pointers.
  weak->nodes = parts.nodes;
  weak->plan = parts.plan;
  weak->heartbeat = parts.heartbeat;
  weak->daily = parts.daily;
  weak->latency = parts.latency;
  weak->retest = parts.retest;
  weak->pick = parts.pick;
  return parts;
}

}  // namespace tarnwick::app
