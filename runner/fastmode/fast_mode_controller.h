#pragma once

// Fast mode: the runner starts the proxy core as its own child, listening as
// a SOCKS5 proxy on a local port, and points the per-user system proxy at
// 127.0.0.1 and that port once the core answers; it undoes every step of a
// start that fails, gives the user's proxy back at the stop, notices a core
// that died, and keeps the system proxy pointed at the core while it runs.
//
// Threads. start() and stop() block (a start probes for up to about 8 s
// per attempt, a stop waits up to about 8 s for the core) and run on the
// "bridge/vpn" channel's fast-mode lane, or on the thread of stopAsync().
// statusTick() runs on the UI thread and never blocks: it only tries the
// controller's lock, and the work it finds that can wait (the restore and
// release after a core died, the guard's re-assert of the system proxy) is
// handed to the fast-mode lane, given with setLane(). Until a lane is given
// the controller runs that work on a thread of its own.
//
// Children. The core is forked on the platform's launcher thread, which
// lives as long as the process (platform/child_process.h): the core's
// parent-death signal is tied to the forking thread, so it fires only when
// the runner's process ends, whichever thread called start().

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/fastmode/core_log.h"
#include "runner/fastmode/core_process.h"
#include "runner/fastmode/fast_mode_result.h"
#include "runner/fastmode/proxy_guard.h"
#include "runner/helper/brand_id.h"

namespace tarnwick::runner {

// The end of the user's session: once the flag is set, no system-proxy
// commit or re-assert lands any more. Commits and re-asserts run under the
// mutex with the flag clear; the session-end restore runs under the same
// mutex after setting the flag.
class SessionEndingState {
 public:
  bool ending() const { return ending_.load(); }
  std::mutex& mutex() { return mutex_; }
  // Sets the flag, then runs the crash-time restore under the mutex.
  void begin();
  // Sets the flag alone: the process leaves through its own quit path,
  // which gives the proxy back in order once a start in progress has given
  // up.
  void beginQuit() { ending_.store(true); }

 private:
  std::atomic<bool> ending_{false};
  std::mutex mutex_;
};

// The process's one session-ending state.
SessionEndingState& ProcessSessionEnding();

// Runs a job on the fast-mode lane, later and in order.
using FastModeLane = std::function<void(std::function<void()>)>;

struct FastModeOptions {
  std::vector<int> hintPorts;  // empty: FastModeHintPorts()
  // The brand id the stop event is named after; tests running side by side
  // give each run its own.
  std::string stopEventBrand{kBuiltInBrandId};
  int probeBudgetMs = 8000;  // monotonic time one attempt may probe
  // The pause between readiness probes: a core's readiness is seen within
  // that much of it (a probe of a port nobody listens on costs
  // microseconds).
  int probePauseMs = 1;
  int probeIntervalMs = 200;  // the wait for a last answer from a core that exited
  int maxAttempts = 5;
  CoreStopWaits stopWaits;
};

// The built-in ports, with `preferred` (when above 0) moved to the front.
std::vector<int> CandidatePorts(int preferred, const std::vector<int>& builtIn);
std::vector<int> CandidatePorts(int preferred);

// Fast mode's folder, "<product local folder>/fastmode"; empty when unknown.
std::string FastModeDir();
// "core.log" in that folder (for the diagnostics report); empty when unknown.
std::string FastCoreLogPath();
// Where the core is looked for: $TARNWICK_CORE_DIR when set and not empty,
// else the runner executable's folder; empty when neither is known.
std::string CoreExeDir();
// Removes the core's configuration ("config.json" in fast mode's folder, and
// a half-written one): it holds the account's servers with their secrets
// and stays on disk only while a core of ours runs on it.
void RemoveCoreConfig();

class FastModeController {
 public:
  // The process's controller, made on first use and never destroyed.
  static FastModeController& Instance();

  explicit FastModeController(SessionEndingState& session = ProcessSessionEnding(),
                              FastModeOptions options = {});
  // For tests: stops the core and the controller's own lane.
  ~FastModeController();
  FastModeController(const FastModeController&) = delete;
  FastModeController& operator=(const FastModeController&) = delete;

  // Starts fast mode with the application's configuration text; preferred
  // port 0 takes the first free built-in port.
  FastModeResult start(std::string_view config, int preferredPort);
  // Gives the user's proxy back and stops the core. `asked` marks the stop
  // as the tray's own (the snapshot then says "asked").
  FastModeResult stop(bool asked);
  // stop(true) on a thread of its own; `done` (may be empty) gets the result
  // on that thread. When no thread can be started, `done` gets a failure
  // ("stop_thread_failed") at once and nothing is stopped.
  void stopAsync(std::function<void(const FastModeResult&)> done);
  // The answer to "fastModeStatus". Never blocks.
  FastModeSnapshot statusTick();

  // Where statusTick() hands the work that can wait. Give it before the
  // first tick; the channel gives its fast-mode lane at registration.
  void setLane(FastModeLane lane);
  // The handed-over work itself; what the lane runs.
  void runDeferredWork();

  // The running core's process id, 0 when none (tests and diagnostics).
  int corePid();

 private:
  void stopCoreLocked(std::string* detail);
  void stopCoreLocked(std::string* detail, const CoreStopWaits& waits);
  void runDeferredLocked();
  void postDeferred();
  void ownLaneLoop();
  bool coreExists(const std::string& exeDir) const;
  FastModeSnapshot mirroredSnapshot() const;
  void publishLocked();
  FastModeResult startLocked(std::string_view config, int preferredPort);

  SessionEndingState& session_;
  const FastModeOptions options_;

  std::mutex lock_;
  bool running_ = false;
  std::int32_t port_ = 0;
  GuardState guard_;
  CoreLog coreLog_;
  CoreProcess core_{coreLog_};
  // Work found by a status tick, done on the lane under the lock.
  bool cleanupPending_ = false;
  std::int32_t cleanupPort_ = 0;
  bool reassertPending_ = false;
  bool reassertLogFlag_ = false;

  std::atomic<bool> runningMirror_{false};
  std::atomic<std::int32_t> portMirror_{0};
  std::atomic<bool> proxyIsOurs_{false};
  std::atomic<int> exitKind_{0};

  std::mutex laneMutex_;
  FastModeLane lane_;
  // The controller's own lane, used until setLane().
  std::condition_variable ownLaneWake_;
  std::deque<std::function<void()>> ownLaneJobs_;
  bool ownLaneStopping_ = false;
  std::thread ownLane_;
};

// The process-wide entry points, on FastModeController::Instance().
FastModeResult FastModeStart(std::string_view config, int preferredPort);
FastModeResult FastModeStop(bool asked);
void FastModeStopAsync(std::function<void(const FastModeResult&)> done);
FastModeSnapshot FastModeStatusTick();
void SetFastModeLane(FastModeLane lane);
// The session is ending: no commit lands any more, and the system proxy is
// given back at once with the crash-time restore. Takes no controller lock
// and leaves the core running (it dies with the runner's process).
void OnSessionEnding();
// The process is quitting through its own quit path: a start in progress
// gives up at once and no commit lands any more, as at the session's end;
// the quit path gives the proxy back itself. Takes no lock.
void OnQuitting();

}  // namespace tarnwick::runner
