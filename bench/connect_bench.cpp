// Connect in the fast way until the system proxy points at the core: the
// connection controller against the runner's own "bridge/vpn" channel, real
// fast mode and the stand-in core, in a temporary profile. Besides the whole
// figure it reports two shares per connect:
//   runner_fast_mode_ms  the runner's fast-mode start: starting the core,
//                        waiting until it answers, applying the system proxy
//   app_share_ms         everything else: the application's endpoint and
//                        configuration, the channel crossings, the status read
// The floor beside it is the runner's fast-mode start alone, without the
// application.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <memory>
#include <string>

#include "app/async/current_scheduler.h"
#include "app/async/installed.h"
#include "app/async/real_scheduler.h"
#include "app/base/prefs_file.h"
#include "app/base/diag_log.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/net/loopback_http_transport.h"
#include "bridge/engine.h"
#include "platform/internet_options.h"
#include "platform/key_value_store.h"
#include "platform/linux/key_value_store_file.h"
#include "platform/linux/store_internet_options.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/fast_mode_controller.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/fastmode/system_proxy.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "testing/free_ports.h"
#include "testing/loopback_net.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace {

using namespace tarnwick;
using tarnwick::testing::runTask;

// Real fast mode on free ports with a stop event of its own; the time spent
// in its start is added up.
class TimedFastMode : public runner::FastModePort {
 public:
  explicit TimedFastMode(runner::FastModeOptions options)
      : controller(runner::ProcessSessionEnding(), std::move(options)) {}
  runner::FastModeResult fastModeStart(const std::string& config, int32_t port) override {
    QElapsedTimer timer;
    timer.start();
    runner::FastModeResult result = controller.start(config, port);
    startNs += timer.nsecsElapsed();
    return result;
  }
  runner::FastModeResult fastModeStop(bool asked) override { return controller.stop(asked); }
  runner::FastModeSnapshot fastModeStatusTick() override { return controller.statusTick(); }

  runner::FastModeController controller;
  std::atomic<qint64> startNs{0};
};

class NoHelper : public runner::HelperTransport {
 public:
  runner::HelperCallResult call(const std::string&, const std::string&, const std::string&,
                                int32_t) override {
    return {};
  }
};

runner::FastModeOptions benchOptions() {
  runner::FastModeOptions options;
  options.hintPorts = tarnwick::testing::FreePorts(4);
  options.stopEventBrand = "Tarnwick-bench-" + std::to_string(::getpid());
  return options;
}

// A temporary profile whose system proxy lives in its own store.
class Profile {
 public:
  Profile() {
    home_.setEnv(runner::kCoreDirEnv, TARNWICK_BENCH_CORE_DIR);
    previousStore_ = platform::SetUserStoreForTesting(&store_);
    previousOptions_ = platform::SetInternetOptionsForTesting(&options_);
    runner::DisarmEmergencyRestore();
  }
  ~Profile() {
    runner::DisarmEmergencyRestore();
    platform::SetInternetOptionsForTesting(previousOptions_);
    platform::SetUserStoreForTesting(previousStore_);
  }

  // The proxy server the system proxy points at, empty when it is off.
  static std::string appliedServer() {
    runner::ProxySnapshot snapshot;
    std::string detail;
    if (!runner::ReadProxySnapshot(&snapshot, &detail) || snapshot.enable != 1u) return {};
    return snapshot.server.value_or("");
  }

 private:
  tarnwick::testing::TempHome home_;
  platform::KeyValueStoreFile store_{&platform::UserStorePath, false};
  platform::StoreInternetOptions options_{nullptr};
  platform::KeyValueStore* previousStore_ = nullptr;
  platform::InternetOptions* previousOptions_ = nullptr;
};

void BM_ConnectUntilSystemProxyApplied(benchmark::State& state) {
  Profile profile;
  app::DiagLog::setTestMode(true);
  auto fastMode = std::make_shared<TimedFastMode>(benchOptions());
  NoHelper helper;
  bridge::Engine engine;
  runner::BridgeChannelHost host;
  runner::VpnServicePorts ports;
  ports.fastMode = fastMode;
  if (!host.registerChannels(&engine.hostMessenger(), &helper, ports)) {
    state.SkipWithError("the runner's channels did not register");
    return;
  }
  app::VpnBridge vpn(engine.appMessenger());
  app::LoopbackHttpTransport http;
  auto controller =
      app::VpnController::create({app::scheduler(), vpn, http, app::BrandConfig::fallback()});
  controller->setNodes({app::ProxyNode{"Tokyo", "trojan://pw@tokyo.example:443#Tokyo"}}, 0);
  controller->start();
  while (controller->way() != "fast") QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

  qint64 totalNs = 0;
  qint64 coreNs = 0;
  for (auto _ : state) {
    const qint64 coreBefore = fastMode->startNs.load();
    QElapsedTimer timer;
    timer.start();
    const app::ConnectResult result = runTask(controller->connect());
    const qint64 elapsed = timer.nsecsElapsed();
    const std::string expected = "127.0.0.1:" + std::to_string(controller->fastPort());
    if (!std::holds_alternative<app::ConnectStarted>(result) ||
        controller->status() != "connected" || Profile::appliedServer() != expected) {
      state.SkipWithError("the connect did not end with the system proxy on the core");
      break;
    }
    totalNs += elapsed;
    coreNs += fastMode->startNs.load() - coreBefore;
    state.PauseTiming();
    runTask(controller->disconnect());
    state.ResumeTiming();
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["runner_fast_mode_ms"] = static_cast<double>(coreNs) / 1e6 / n;
  state.counters["app_share_ms"] = static_cast<double>(totalNs - coreNs) / 1e6 / n;
  controller->dispose();
  fastMode->controller.stop(false);
}

// The floor: the runner's fast-mode start alone, with a minimal configuration.
void BM_RunnerFastModeStartAlone(benchmark::State& state) {
  Profile profile;
  runner::FastModeController fastMode(runner::ProcessSessionEnding(), benchOptions());
  const std::string config = R"({"log":{"level":"info"},"mode":"rule"})";
  for (auto _ : state) {
    const runner::FastModeResult started = fastMode.start(config, 0);
    if (!started.ok || Profile::appliedServer().empty()) {
      state.SkipWithError("fast mode did not start");
      break;
    }
    state.PauseTiming();
    fastMode.stop(false);
    state.ResumeTiming();
  }
  fastMode.stop(false);
}

BENCHMARK(BM_RunnerFastModeStartAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectUntilSystemProxyApplied)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The services the module entry installs at start-up.
  tarnwick::app::RealScheduler scheduler;
  tarnwick::app::setScheduler(&scheduler);
  tarnwick::app::PrefsFile prefs;
  tarnwick::app::Installed<tarnwick::app::PrefsFile>::set(&prefs);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tarnwick::app::Installed<tarnwick::app::PrefsFile>::set(nullptr);
  tarnwick::app::setScheduler(nullptr);
  return 0;
}
