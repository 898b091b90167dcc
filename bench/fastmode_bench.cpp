// Fast mode's start call up to "system proxy applied" with the stand-in
// core, beside the stand-in core alone from its launch to its first SOCKS
// answer (probed every millisecond). The difference is the application's
// own share: writing the configuration, probing and applying the proxy.
// Everything happens in a temporary home, with the desktop's settings in
// GIO's in-memory store.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_figures.h"
#include "runner/fastmode/fast_mode_controller.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/fastmode/socks_probe.h"
#include "testing/free_ports.h"
#include "testing/temp_home.h"

namespace tarnwick::bench {
namespace {

constexpr const char* kConfig = R"({"log":{"level":"info"},"listen":"0.0.0.0:7890","mode":"rule"})";

int FreePort() { return tarnwick::testing::FreePorts(1)[0]; }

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
    const runner::FastModeResult result = controller.start(kConfig, 0);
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
    std::ofstream(config) << R"({"log":{"level":"info"},"listen":"127.0.0.1:)" << port
                          << R"(","mode":"rule"})";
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
  tarnwick::bench::Figure figure{"BM_FastModeStartToProxyApplied", "BM_StandInCoreReadyFloor", 0,
                                 ""};
  figure.maxExtraMs = 20;
  return tarnwick::bench::RunWithFigures(argc, argv, {figure});
}
