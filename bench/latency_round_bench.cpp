// A latency round over 200 servers against the stand-in core, in a
// temporary profile, measured by what the user feels: the longest time the
// main thread does not get back to its event loop while the results stream
// in (a 1 ms timer watches the gaps). The floor is the same watch over a
// bare event loop for as long. A stall must stay under 16 ms to keep the
// screens at one frame; that goal is absolute and printed apart.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/async/current_scheduler.h"
#include "app/async/installed.h"
#include "app/async/real_scheduler.h"
#include "app/base/diag_log.h"
#include "app/base/prefs_file.h"
#include "app/connection/core_runner.h"
#include "app/connection/latency_round.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/net/loopback_http_transport.h"
#include "bench/stall_watch.h"
#include "bridge/engine.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace {

using namespace tarnwick;

constexpr int kServers = 200;
constexpr double kStallGoalMs = 16;

using bench::StallWatch;

struct Stalls {
  std::vector<double> ms;
  double median() {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
};
Stalls roundStalls;
Stalls floorStalls;
double roundMs = 0;

void BM_LatencyRound200(benchmark::State& state) {
  tarnwick::testing::TempHome home;
  app::DiagLog::setTestMode(true);
  bridge::Engine engine;
  app::VpnBridge vpn(engine.appMessenger());
  app::LoopbackHttpTransport http;
  auto controller =
      app::VpnController::create({app::scheduler(), vpn, http, app::BrandConfig::fallback()});
  QList<app::ProxyNode> nodes;
  for (int i = 1; i <= kServers; ++i) {
    const QString name = QStringLiteral("Server %1").arg(i);
    nodes.append({name, QStringLiteral("trojan://pw@s%1.example:443#%2").arg(i).arg(name)});
  }
  controller->setNodes(nodes, 0);
  const auto round = app::LatencyRound::create(
      controller,
      app::LatencyRoundDeps{app::scheduler(),
                            app::makeProcessCoreRunner(QStringLiteral(TARNWICK_BENCH_CORE_DIR) +
                                                       QStringLiteral("/kavo-core")),
                            app::BrandConfig::fallback(), nullptr});
  QElapsedTimer took;
  for (auto _ : state) {
    StallWatch watch;
    took.start();
    tarnwick::testing::runTask(round->speedTest());
    roundMs = static_cast<double>(took.nsecsElapsed()) / 1e6;
    if (round->delays().size() != kServers) {
      state.SkipWithError("the round did not give a result for every server");
      break;
    }
    roundStalls.ms.push_back(watch.longestMs());
    state.counters["longest_stall_ms"] = watch.longestMs();
  }
  controller->dispose();
}

// The floor: the same watch over a bare event loop for as long as a round.
void BM_BareEventLoopTick(benchmark::State& state) {
  for (auto _ : state) {
    floorStalls.ms.push_back(bench::BareLoopStallMs(static_cast<int>(roundMs)));
    state.counters["longest_stall_ms"] = floorStalls.ms.back();
  }
}

BENCHMARK(BM_LatencyRound200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_BareEventLoopTick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  tarnwick::app::RealScheduler scheduler;
  tarnwick::app::setScheduler(&scheduler);
  tarnwick::app::PrefsFile prefs;
  tarnwick::app::Installed<tarnwick::app::PrefsFile>::set(&prefs);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!roundStalls.ms.empty()) {
    const double ours = roundStalls.median();
    const double floor = floorStalls.median();
    std::printf("\n%-44s %9.2f ms  floor (bare event-loop tick) %.2f ms, goal < %.0f ms%s\n",
                "latency round of 200: longest stall (median)", ours, floor, kStallGoalMs,
                ours >= kStallGoalMs ? "  ** over its goal **" : "");
  }
  tarnwick::app::Installed<tarnwick::app::PrefsFile>::set(nullptr);
  tarnwick::app::setScheduler(nullptr);
  return 0;
}
