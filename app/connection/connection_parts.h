#pragma once

// The connection controller together with the parts that keep its server
// list and plan current: the node list, the plan gate, the panel heartbeat
// and the daily refresh, and the latency results with their retests and the
// start-up pick, wired in through the controller's hooks (the plan gate and
// clock wait of a connect, the tick's daily check and latency expiry, start
// and dispose).
//
//   ConnectionParts parts = ConnectionParts::create({scheduler(), vpn, http, brand});
//   parts.controller->start();     // tick, heartbeat (panel mode), first node load
//   ... parts.nodes->refreshSubscriptionNodes() from the update button ...
//   parts.controller->dispose();
//
// The controller's hooks hold the parts weakly, so the owner keeps this
// struct for as long as it keeps the controller.

#include <memory>

#include "app/connection/core_runner.h"
#include "app/connection/daily_refresh.h"
#include "app/connection/latency_round.h"
#include "app/connection/node_list.h"
#include "app/connection/panel_heartbeat.h"
#include "app/connection/plan_gate.h"
#include "app/connection/retest_one.h"
#include "app/connection/startup_pick.h"
#include "app/connection/vpn_controller.h"

namespace tarnwick::app {

struct ConnectionParts {
  std::shared_ptr<VpnController> controller;
  std::shared_ptr<NodeList> nodes;
  std::shared_ptr<PlanGate> plan;
  std::shared_ptr<PanelHeartbeat> heartbeat;
  std::shared_ptr<DailyRefresh> daily;
  std::shared_ptr<LatencyRound> latency;
  std::shared_ptr<RetestOne> retest;
  std::shared_ptr<StartupPick> pick;

  // `hooks` are the controller's other hooks; the ones this wires in run
  // after them. `nodeHooks` are the node list's neighbours (latency).
  // `core` runs the proxy core for latency tests (the executable beside the
  // program when not given).
  static ConnectionParts create(VpnControllerDeps deps, VpnControllerHooks hooks = {},
                                NodeListHooks nodeHooks = {},
                                std::shared_ptr<CoreRunner> core = nullptr);
};

}  // namespace tarnwick::app
