// Fast mode's start call up to "system proxy applied" with the stand-in
// core, beside the stand-in core alone from its launch to its first SOCKS
// answer (probed every millisecond), both with the configuration the
// application builds for 1,000 servers. The difference is the runner's own
// share: checking and writing the configuration, probing and applying the
// proxy. Everything happens in a temporary home, with the desktop's
// settings in GIO's in-memory store.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/base/node.h"
#include "app/nodes/kernel_config.h"
#include "bench/bench_figures.h"
#include "bench/sample_links.h"
#include "runner/fastmode/config_check.h"
#include "runner/fastmode/fast_mode_controller.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/fastmode/socks_probe.h"
#include "testing/free_ports.h"
#include "testing/temp_home.h"

namespace tarnwick::bench {
namespace {

int FreePort() { return tarnwick::testing::FreePorts(1)[0]; }

// The configuration of 1,000 servers as the application hands it over.
const std::string& Config() {
  static const std::string config = [] {
    QList<app::ProxyNode> nodes;
    int i = 0;
    for (const QString& link : SampleLinks(1000)) {
      nodes.append(app::ProxyNode{QStringLiteral("server ") + QString::number(i++), link});
    }
    app::KernelBuildOptions options;
    options.ctlPort = FreePort();
    options.ctlSecret = QStringLiteral("bench-secret");
    return app::KernelConfig::buildMulti(nodes, 0, 0, QStringLiteral("/rules"), options)
        .toStdString();
  }();
  return config;
}

void BM_FastModeStartToProxyApplied(benchmark::State& state) {
  tarnwick::testing::TempHome home;
  home.setEnv(runner::kCoreDirEnv, TARNWICK_BENCH_CORE_DIR);
  runner::SessionEndingState session;
  runner::FastModeOptions options;
  options.stopEventBrand = "Tarnwick-bench-" + std::to_string(::getpid());
  std::mutex laneMutex;
  std::vector<std::function<void()>> lane;
  for (auto _ : state) {
    state.PauseTiming();
    options.hintPorts = {FreePort()};
    runner::FastModeController controller(session, options);
    controller.setLane([&](std::function<void()> job) {
      std::lock_guard lock(laneMutex);
      lane.push_back(std::move(job));
    });
    state.ResumeTiming();
    const runner::FastModeResult result = controller.start(Config(), 0);
    state.PauseTiming();
    if (!result.ok) {
      state.SkipWithError(("fast mode did not start: " + result.code).c_str());
      break;
    }
    controller.stop(false);
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(laneMutex);
      jobs.swap(lane);
    }
    for (auto& job : jobs) job();
    state.ResumeTiming();
  }
}

void BM_StandInCoreReadyFloor(benchmark::State& state) {
  tarnwick::testing::TempHome home;
  const std::string core = std::string(TARNWICK_BENCH_CORE_DIR) + "/kavo-core";
  const std::string config = home.root() + "/core.json";
  for (auto _ : state) {
    state.PauseTiming();
    const int port = FreePort();
    std::ofstream(config) << runner::ValidateCoreConfig(Config(), port).text();
    state.ResumeTiming();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(core.c_str(), core.c_str(), "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool ready = false;
    for (int i = 0; i < 5000 && !ready; ++i) {
      std::uint32_t error = 0;
      ready = runner::ProbeSocks5(port, &error) == runner::SocksProbeResult::kReady;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.PauseTiming();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!ready) {
      state.SkipWithError("the stand-in core never answered");
      break;
    }
    state.ResumeTiming();
  }
}

BENCHMARK(BM_FastModeStartToProxyApplied)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandInCoreReadyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  // Ours and the floor are measured in turns, five times each, so a change
  // of the machine's load falls on both; arguments given override this.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char reportAggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleaving, reportAggregates});
  int count = static_cast<int>(args.size());
  tarnwick::bench::Figure figure{"BM_FastModeStartToProxyApplied", "BM_StandInCoreReadyFloor", 0,
                                 "1,000 servers"};
  figure.maxExtraMs = 20;
  return tarnwick::bench::RunWithFigures(count, args.data(), {figure});
}
