#include "runner/fastmode/fast_mode_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/debug_log.h"
#include "platform/fatal_signal.h"
#include "platform/folders.h"
#include "platform/loopback_port.h"
#include "platform/port_probe.h"
#include "platform/system_info.h"
#include "platform/text_util.h"
#include "platform/win_error.h"
#include "runner/fastmode/config_check.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/fastmode/retry_plan.h"
#include "runner/fastmode/socks_probe.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_turn.h"
#include "runner/fastmode/system_proxy.h"

namespace tarnwick::runner {
namespace {

constexpr std::string_view kStepCheckPolicy = "check_policy";
constexpr std::string_view kStepWriteConfig = "write_config";
constexpr std::string_view kStepStartCore = "start_core";
constexpr std::string_view kStepProbeListen = "probe_listen";

bool IsTerminalProbe(SocksProbeResult probe) {
  return probe == SocksProbeResult::kReady || probe == SocksProbeResult::kNeedsAuth ||
         probe == SocksProbeResult::kNotSocks;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The items of an apply's detail that tell of a log-in entry it could not
// write ("op=logon_<step> err=<n>").
std::string LogonRestoreFailures(std::string_view detail) {
  std::string items;
  const std::vector<std::string> pieces = platform::SplitText(detail, ' ');
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].starts_with("op=logon_")) continue;
    AppendDetailItem(items, pieces[i]);
    if (i + 1 < pieces.size() && pieces[i + 1].starts_with("err=")) {
      AppendDetailItem(items, pieces[++i]);
    }
  }
  return items;
}

std::string FastModeFile(std::string_view name) {
  const std::string dir = FastModeDir();
  return dir.empty() ? std::string() : platform::JoinPath(dir, name);
}

// The preparation of the proxy change (SysProxyPrepare) made on a thread of
// its own, under the session's lock as a preparation in line would be; in
// line where no thread can be had. A preparation the session's end
// cancelled fails with no code.
class PreparedInBackground {
 public:
  PreparedInBackground() = default;
  PreparedInBackground(const PreparedInBackground&) = delete;
  PreparedInBackground& operator=(const PreparedInBackground&) = delete;
  ~PreparedInBackground() {
    if (thread_.joinable()) thread_.join();
  }

  void start(SessionEndingState& session, int port) {
    started_ = true;
    const auto prepare = [this, &session, port] {
      std::unique_lock<std::mutex> sessionLock(session.mutex());
      if (!session.ending()) result_ = SysProxyPrepare(port, DirectDomains(), false);
    };
    try {
      thread_ = platform::StartThread(prepare);
    } catch (const std::system_error&) {
      prepare();
    }
  }
  bool started() const { return started_; }
  SysProxyPrepared take() {
    if (thread_.joinable()) thread_.join();
    started_ = false;
    return std::move(result_);
  }

 private:
  bool started_ = false;
  SysProxyPrepared result_;
  std::thread thread_;
};

}  // namespace

std::string_view ExitKindText(int kind) {
  switch (static_cast<ExitKind>(kind)) {
    case ExitKind::kKilled:
      return "killed";
    case ExitKind::kCrashed:
      return "crashed";
    case ExitKind::kAsked:
      return "asked";
    case ExitKind::kNone:
      break;
  }
  return {};
}

std::string StepItem(std::string_view step, std::string_view op, std::uint32_t err) {
  return "step=" + std::string(step) + " " + OpItem(op, err);
}

void SessionEndingState::begin() {
  ending_.exchange(true);
  std::lock_guard<std::mutex> lock(mutex_);
  EmergencyProxyRestore();
}

SessionEndingState& ProcessSessionEnding() {
  static SessionEndingState* state = new SessionEndingState();
  return *state;
}

std::vector<int> CandidatePorts(int preferred, const std::vector<int>& builtIn) {
  std::vector<int> ports;
  if (preferred > 0) ports.push_back(preferred);
  for (const int port : builtIn) {
    if (preferred <= 0 || port != preferred) ports.push_back(port);
  }
  return ports;
}

std::vector<int> CandidatePorts(int preferred) {
  return CandidatePorts(preferred, FastModeHintPorts());
}

std::string FastModeDir() {
  const std::string product = platform::ProductLocalDir();
  return product.empty() ? std::string() : platform::JoinPath(product, kFastModeDirName);
}

std::string FastCoreLogPath() { return FastModeFile(kFastCoreLogFileName); }

std::string CoreExeDir() {
  const char* configured = std::getenv(kCoreDirEnv);
  if (configured != nullptr && *configured != '\0') return configured;
  const std::string exe = RunnerExecutablePath();
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// --- Controller -----------------------------------------------------------

FastModeController& FastModeController::Instance() {
  static FastModeController* controller = [] {
    FastModeOptions options;
    const char* brand = std::getenv(kStopEventBrandEnv);
    if (brand != nullptr && *brand != '\0') options.stopEventBrand = brand;
    return new FastModeController(ProcessSessionEnding(), std::move(options));
  }();
  return *controller;
}

FastModeController::FastModeController(SessionEndingState& session, FastModeOptions options)
    : session_(session), options_(std::move(options)) {}

FastModeController::~FastModeController() {
  {
    std::lock_guard<std::mutex> lock(laneMutex_);
    ownLaneStopping_ = true;
  }
  ownLaneWake_.notify_all();
  if (ownLane_.joinable()) ownLane_.join();
  std::lock_guard<std::mutex> lock(lock_);
  std::string ignored;
  core_.stopSequence(&ignored, CoreStopWaits{0, 0, 0});
}

void FastModeController::publishLocked() {
  runningMirror_.store(running_);
  portMirror_.store(port_);
}

void RemoveCoreConfig() {
  const std::string path = FastModeFile(kCoreConfigFileName);
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(path + ".tmp", ignored);
}

void FastModeController::stopCoreLocked(std::string* detail) {
  stopCoreLocked(detail, options_.stopWaits);
}

void FastModeController::stopCoreLocked(std::string* detail, const CoreStopWaits& waits) {
  core_.stopSequence(detail, waits);
  RemoveCoreConfig();
  running_ = false;
  port_ = 0;
  publishLocked();
  proxyIsOurs_.store(false);
  guard_ = GuardState{};
  reassertPending_ = false;
  cleanupPending_ = false;
}

bool FastModeController::coreExists(const std::string& exeDir) const {
  std::error_code error;
  const auto status = std::filesystem::status(platform::JoinPath(exeDir, kCoreExeName), error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

FastModeResult FastModeController::start(std::string_view config, int preferredPort) {
  std::lock_guard<std::mutex> lock(lock_);
  // From the backup to the commit: a restore of another process of ours
  // (the log-in restore) waits for the start to end.
  const SysProxyTurn turn;
  exitKind_.store(static_cast<int>(ExitKind::kNone));
  runDeferredLocked();
  return startLocked(config, preferredPort);
}

FastModeResult FastModeController::startLocked(std::string_view config, int preferredPort) {
  FastModeResult result;
  // The restores armed for the attempt's port while its core starts; let go
  // when no change follows, the one still being made included.
  std::optional<SysProxyPrepared> prepared;
  PreparedInBackground preparing;
  const auto cancelPrepared = [&prepared, &preparing] {
    if (preparing.started()) {
      const SysProxyPrepared inFlight = preparing.take();
      SysProxyCancel(inFlight);
    }
    if (prepared) SysProxyCancel(*prepared);
    prepared.reset();
  };
  const auto fail = [&result, &cancelPrepared](std::string_view code, std::string_view item = {}) {
    cancelPrepared();
    // No core of ours runs on the configuration after a refusal, whichever
    // step refused: a leftover of an earlier run goes as well.
    RemoveCoreConfig();
    result.ok = false;
    result.code = std::string(code);
    result.port = 0;
    if (!item.empty()) AppendDetailItem(result.detail, item);
    return result;
  };

  if (running_) {
    if (core_.alive()) {
      result.ok = true;
      result.code = "already_on";
      result.port = port_;
      return result;
    }
    // The core died without a tick noticing.
    SysProxyRestore({port_}, RestoreTrust::kLive);
    stopCoreLocked(&result.detail);
  }
  if (session_.ending()) return fail("app_quitting", "session ending: not starting fast-mode core");

  const std::vector<int> candidates = CandidatePorts(
      preferredPort, options_.hintPorts.empty() ? FastModeHintPorts() : options_.hintPorts);
  std::vector<bool> free(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    free[i] = platform::LoopbackPortBindable(candidates[i]);
  }
  std::size_t index = std::find(free.begin(), free.end(), true) - free.begin();
  if (index == candidates.size()) return fail("no_free_port");

  const std::string exeDir = CoreExeDir();
  const std::string configPath = FastModeFile(kCoreConfigFileName);
  if (exeDir.empty() || configPath.empty()) return fail("paths_failed");
  const bool exists = coreExists(exeDir);

  // A start the end of the session or a quit cancels ends its core at once:
  // nothing was ever pointed at it, and the process is waiting to leave.
  const CoreStopWaits cancelWaits{0, 0, options_.stopWaits.afterTerminateMs};
  const auto quitting = [this, &result, &cancelWaits] {
    if (!session_.ending()) return false;
    stopCoreLocked(&result.detail, cancelWaits);
    return true;
  };
  constexpr std::string_view kCancelled = "session ending: cancelled fast-mode startup";

  if (quitting()) return fail("app_quitting", kCancelled);
  std::string policy;
  if (!ReadProxyPolicy(&policy)) return fail(policy, StepItem(kStepCheckPolicy, "policy", 0));

  int attempt = 0;
  bool withoutEvent = false;
  int port = candidates[index];
  while (true) {
    if (quitting()) return fail("app_quitting", kCancelled);
    const ConfigCheck check = ValidateCoreConfig(config, port);
    if (!check.ok) {
      return fail(ConfigStatusName(check.status),
                  StepItem(kStepWriteConfig, "rewrite",
                           static_cast<std::uint32_t>(std::max(check.errorPos, 0))));
    }
    // From here until the core answers, the backup and the restores go to
    // disk on a thread of their own: the proxy changes only once they are
    // there, and their durable writes wait on the disk while the
    // configuration is written and the core starts.
    if (prepared && prepared->port != port) cancelPrepared();
    if (!prepared) preparing.start(session_, port);
    const platform::OpResult made = platform::EnsureDir(FastModeDir(), 0700);
    if (!made.ok) return fail("write_config_failed", StepItem(kStepWriteConfig, "mkdir", made.err));
    std::uint32_t writeError = 0;
    if (!WriteCoreConfig(configPath, check, &writeError)) {
      return fail("write_config_failed", StepItem(kStepWriteConfig, "write", writeError));
    }

    if (quitting()) return fail("app_quitting", kCancelled);
    if (!exists) return fail("core_missing", StepItem(kStepStartCore, "exe_missing", 0));
    std::string eventName;
    if (!withoutEvent) {
      std::string normalised;
      if (ValidateStopEventName(StopEventBaseName(options_.stopEventBrand), &normalised, nullptr) &&
          core_.createStopEvent(normalised)) {
        eventName = normalised;
      }
    }
    const bool eventUsed = !eventName.empty();
    const CoreLaunchPlan plan = BuildCoreLaunch({exeDir, "", configPath, port, eventName});
    if (!plan.ok) {
      stopCoreLocked(&result.detail);
      return fail(plan.error);
    }
    if (!core_.spawn(plan, FastModeFile(kFastCoreLogFileName), FastModeFile(kCoreOldLogFileName),
                     &result.detail)) {
      stopCoreLocked(&result.detail);
      return fail("core_spawn_failed");
    }
    port_ = port;
    publishLocked();

    if (quitting()) return fail("app_quitting", kCancelled);
    // The budget is time on a monotonic clock from the launch: a probe
    // against a core that accepts but never answers takes seconds, not the
    // pause between probes.
    const std::int64_t probeStart = platform::SteadyMs();
    SocksProbeResult probe = SocksProbeResult::kShort;
    bool exitedNoted = false;
    // A ready answer counts only from our own live core: another runner's
    // core may hold the port ours failed to take, and answer for it.
    bool ready = false;
    const auto probeOnce = [&] {
      std::uint32_t probeError = 0;
      probe = ProbeSocks5(port, &probeError);
      ready = probe == SocksProbeResult::kReady && core_.alive() &&
              platform::PortListenerOwnership(core_.pid(), port) !=
                  platform::ListenerOwnership::kOther;
    };
    while (!session_.ending()) {
      probeOnce();
      if (ready || (IsTerminalProbe(probe) && probe != SocksProbeResult::kReady)) break;
      if (!core_.alive()) {
        SleepMs(options_.probeIntervalMs);
        probeOnce();
        exitedNoted = true;
        break;
      }
      SleepMs(options_.probePauseMs);
      if (platform::SteadyMs() - probeStart > options_.probeBudgetMs) break;
    }
    if (quitting()) return fail("app_quitting", kCancelled);
    if (preparing.started()) {
      SysProxyPrepared ready = preparing.take();
      if (!ready.ok) {
        stopCoreLocked(&result.detail);
        if (ready.failure.code.empty()) return fail("app_quitting", kCancelled);
        return fail(ready.failure.code, ready.failure.detail);
      }
      prepared = std::move(ready);
    }
    StartAttemptFacts facts;
    facts.coreExists = exists;
    facts.spawned = true;
    facts.exited = exitedNoted || !core_.alive();
    facts.probeReady = ready;
    facts.probe = probe;
    // A core that has exited is judged by all it wrote (why it refused).
    if (facts.exited) core_.stopReader();
    facts.tail = coreLog_.tail();
    const CoreOutcome outcome = ClassifyCoreOutcome(facts);
    if (outcome != CoreOutcome::kOk) {
      stopCoreLocked(&result.detail);
      const RetryPlan retry = PlanRetry(outcome, attempt, options_.maxAttempts, eventUsed);
      if (!retry.retry) {
        return fail(retry.code, StepItem(kStepProbeListen, SocksProbeName(probe), 0));
      }
      if (retry.dropStopEvent) withoutEvent = true;
      if (retry.nextPort) {
        std::size_t next = index + 1;
        while (next < candidates.size() && !free[next]) ++next;
        if (next >= candidates.size()) {
          return fail("no_free_port", StepItem(kStepProbeListen, "no_more_ports", 0));
        }
        index = next;
        port = candidates[index];
      }
      ++attempt;
      continue;
    }

    if (quitting()) return fail("app_quitting", kCancelled);
    std::unique_lock<std::mutex> sessionLock(session_.mutex());
    if (session_.ending()) {
      sessionLock.unlock();
      stopCoreLocked(&result.detail, cancelWaits);
      return fail("app_quitting", "session ending: refused system proxy commit");
    }
    SysProxyPrepared armed = std::move(*prepared);
    prepared.reset();
    const SysProxyResult applied = SysProxyCommit(std::move(armed));
    sessionLock.unlock();
    if (!applied.ok) {
      SysProxyRestore({port}, RestoreTrust::kLive);
      stopCoreLocked(&result.detail);
      return fail(applied.code, applied.detail);
    }
    if (const std::string refused = LogonRestoreFailures(applied.detail); !refused.empty()) {
      // Fast mode runs all the same; only a kill or a power cut would now
      // leave the proxy pointing at us until the next start.
      platform::DebugLog(
          "⚠️ 登录时还原系统代理的自启动项没写上,快速模式照常开启:" +
          refused);
    }
    break;
  }

  running_ = true;
  port_ = port;
  guard_ = GuardState{};
  publishLocked();
  result.ok = true;
  result.code = "ok";
  result.port = port;
  return result;
}

FastModeResult FastModeController::stop(bool asked) {
  std::lock_guard<std::mutex> lock(lock_);
  const SysProxyTurn turn;
  exitKind_.store(static_cast<int>(asked ? ExitKind::kAsked : ExitKind::kNone));
  runDeferredLocked();
  FastModeResult result;
  if (!running_ && !core_.held()) {
    // One left by a run that ended without its way out goes too.
    RemoveCoreConfig();
    result.ok = true;
    result.code = "not_on";
    return result;
  }
  // The proxy goes back first: stopping the core first would leave every
  // connection of the machine dead while the proxy still names its port.
  const SysProxyResult restored = SysProxyRestore({port_}, RestoreTrust::kLive);
  result.detail = restored.detail;
  if (!restored.ok) {
    // Fast mode stays on with the core serving; its output keeps being
    // drained, since a core whose pipe is closed dies on its next write. A
    // later stop repeats the restore.
    result.code = restored.code;
    result.port = port_;
    return result;
  }
  stopCoreLocked(&result.detail);
  result.ok = true;
  result.code = "ok";
  return result;
}

void FastModeController::stopAsync(std::function<void(const FastModeResult&)> done) {
  try {
    platform::StartThread([this, done] {
      const FastModeResult result = stop(true);
      if (done) done(result);
    }).detach();
  } catch (const std::system_error& e) {
    FastModeResult result;
    result.code = "stop_thread_failed";
    result.detail = OpItem("create_thread", platform::WinErrorFromErrno(e.code().value()));
    if (done) done(result);
  }
}

FastModeSnapshot FastModeController::mirroredSnapshot() const {
  FastModeSnapshot snapshot;
  snapshot.running = runningMirror_.load();
  snapshot.port = snapshot.running ? portMirror_.load() : 0;
  snapshot.proxyIsOurs = snapshot.running && proxyIsOurs_.load();
  if (!snapshot.running) snapshot.exitKind = ExitKindText(exitKind_.load());
  return snapshot;
}

FastModeSnapshot FastModeController::statusTick() {
  std::unique_lock<std::mutex> lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return mirroredSnapshot();

  bool handOver = false;
  if (running_ && !core_.alive()) {
    // The reader may not have reached the core's last lines yet; its end is
    // judged by them, and the exit line follows them in the log.
    core_.stopReader();
    const std::optional<std::uint32_t> code = core_.exitCode();
    coreLog_.appendLine("[exit] core gone without stop: code=" +
                        (code ? std::to_string(*code) : std::string("?")));
    // Fast mode is off from now on; the restore and the release can wait
    // for the lane, and any start or stop does them first.
    cleanupPending_ = true;
    cleanupPort_ = port_;
    running_ = false;
    port_ = 0;
    guard_ = GuardState{};
    reassertPending_ = false;
    proxyIsOurs_.store(false);
    publishLocked();
    exitKind_.store(
        static_cast<int>(CoreExitKind(code.has_value(), code.value_or(0), coreLog_.tail())));
    handOver = true;
  }

  FastModeSnapshot snapshot;
  snapshot.running = running_;
  snapshot.port = running_ ? port_ : 0;
  snapshot.proxyIsOurs = running_ && SysProxyIsOurs(port_);
  proxyIsOurs_.store(snapshot.proxyIsOurs);
  if (!running_) snapshot.exitKind = ExitKindText(exitKind_.load());

  // A re-assert handed to the lane and not yet done holds the guard still,
  // as a tick that finds the controller busy does.
  if (!session_.ending() && !reassertPending_) {
    const GuardDecision decision = GuardTick(guard_, running_, snapshot.proxyIsOurs);
    guard_ = decision.state;
    if (decision.action == GuardAction::kReassert) {
      reassertPending_ = true;
      reassertLogFlag_ = decision.logFlag;
      handOver = true;
    }
  }
  lock.unlock();
  if (handOver) postDeferred();
  return snapshot;
}

void FastModeController::runDeferredWork() {
  std::lock_guard<std::mutex> lock(lock_);
  // The re-assert reads the backup it may reuse in its turn.
  const SysProxyTurn turn;
  runDeferredLocked();
}

void FastModeController::runDeferredLocked() {
  if (cleanupPending_) {
    const int port = cleanupPort_;
    SysProxyRestore({port}, RestoreTrust::kLive);
    std::string ignored;
    stopCoreLocked(&ignored);
  }
  if (!reassertPending_) return;
  reassertPending_ = false;
  if (!running_ || session_.ending()) return;
  std::unique_lock<std::mutex> sessionLock(session_.mutex());
  if (session_.ending()) return;
  const SysProxyResult result = SysProxyReassert(port_, DirectDomains());
  sessionLock.unlock();
  guard_ = GuardAfterReassert(guard_, result.ok);
  if (result.ok) proxyIsOurs_.store(true);
  const std::string line = GuardLogLine(result, guard_, reassertLogFlag_);
  if (!line.empty()) coreLog_.appendLine(line);
}

void FastModeController::setLane(FastModeLane lane) {
  std::lock_guard<std::mutex> lock(laneMutex_);
  lane_ = std::move(lane);
}

void FastModeController::postDeferred() {
  FastModeLane lane;
  {
    std::lock_guard<std::mutex> lock(laneMutex_);
    if (!lane_) {
      if (!ownLane_.joinable()) {
        try {
          ownLane_ = platform::StartThread([this] { ownLaneLoop(); });
        } catch (const std::system_error&) {
          // No thread to spare: the next start or stop does the work first.
          return;
        }
      }
      ownLaneJobs_.push_back([this] { runDeferredWork(); });
      ownLaneWake_.notify_one();
      return;
    }
    lane = lane_;
  }
  lane([this] { runDeferredWork(); });
}

void FastModeController::ownLaneLoop() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(laneMutex_);
      ownLaneWake_.wait(lock, [this] { return ownLaneStopping_ || !ownLaneJobs_.empty(); });
      if (ownLaneStopping_) return;
      job = std::move(ownLaneJobs_.front());
      ownLaneJobs_.pop_front();
    }
    job();
  }
}

int FastModeController::corePid() {
  std::lock_guard<std::mutex> lock(lock_);
  return core_.pid();
}

// --- Process-wide entry points --------------------------------------------

FastModeResult FastModeStart(std::string_view config, int preferredPort) {
  return FastModeController::Instance().start(config, preferredPort);
}

FastModeResult FastModeStop(bool asked) { return FastModeController::Instance().stop(asked); }

void FastModeStopAsync(std::function<void(const FastModeResult&)> done) {
  FastModeController::Instance().stopAsync(std::move(done));
}

FastModeSnapshot FastModeStatusTick() { return FastModeController::Instance().statusTick(); }

void SetFastModeLane(FastModeLane lane) { FastModeController::Instance().setLane(std::move(lane)); }

void OnSessionEnding() { ProcessSessionEnding().begin(); }

void OnQuitting() { ProcessSessionEnding().beginQuit(); }

}  // namespace tarnwick::runner
