// A test program: turns fast mode on against the stand-in core and off
// again, as the runner does, and can end its own process at any numbered
// write step in between (platform/write_steps.h), the way a kill or a crash
// would. The tests then check that every road back gives the user's
// settings back, to the desktop as well as to the store.
//
//   TARNWICK_KILL_PORT=P          fast mode's one port
//   TARNWICK_KILL_AT_STEP=N       end the process at the N-th write step
//                                 (from 1); unset: run to the end
//   TARNWICK_KILL_SIGNAL=KILL     SIGKILL on the writing thread (default)
//   TARNWICK_KILL_SIGNAL=SEGV     SIGSEGV to the main thread, whose crash-time
//                                 restore then runs while the writing thread
//                                 goes on
//
// Written to standard error: "start=<code>" and "stop=<code>", then
// "steps=<count>" when the run was not ended.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/write_steps.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/fast_mode_controller.h"

namespace {

constexpr const char* kConfig =
    R"({"log":{"level":"info"},"tun":{"enable":true},"listen":"0.0.0.0:7890","mode":"rule"})";

std::atomic<int> gSteps{0};
int gKillAt = 0;
bool gSegv = false;
pthread_t gMainThread;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int EnvNumber(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : 0;
}

void OnWriteStep(const char* /*what*/) {
  if (++gSteps != gKillAt) return;
  if (gSegv) {
    ::pthread_kill(gMainThread, SIGSEGV);
  } else {
    ::raise(SIGKILL);
  }
}

}  // namespace

int main() {
  using namespace tarnwick::runner;
  gMainThread = ::pthread_self();
  gKillAt = EnvNumber("TARNWICK_KILL_AT_STEP");
  const char* signal = std::getenv("TARNWICK_KILL_SIGNAL");
  gSegv = signal != nullptr && std::string(signal) == "SEGV";
  const int port = EnvNumber("TARNWICK_KILL_PORT");

  InstallCrashTimeRestore();
  tarnwick::platform::SetWriteStepHookForTesting(&OnWriteStep);

  FastModeOptions options;
  options.hintPorts = {port};
  options.stopEventBrand = "Tarnwick-kill-" + std::to_string(port);
  auto* controller = new FastModeController(ProcessSessionEnding(), options);
  // Fast mode runs on a thread of its own, as on the channel's lane; the
  // main thread only waits, and takes the crash when one is sent.
  std::thread lane([controller] {
    Say("start=" + controller->start(kConfig, 0).code);
    Say("stop=" + controller->stop(false).code);
  });
  lane.join();
  Say("steps=" + std::to_string(gSteps.load()));
  std::fflush(nullptr);
  std::_Exit(0);
}
