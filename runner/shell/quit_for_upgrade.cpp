/*
 * Asks a running instance to quit and waits until its lock is free. QuitForUpgradeWait holds the
 * decisions and reaches the system only through the callbacks in ops; RunQuitForUpgrade binds
 * those to the real lock, endpoint and clock, then logs the result and turns it into an exit code.
 */
#include "runner/shell/quit_for_upgrade.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/debug_log.h"
#include "platform/instance_messages.h"
#include "platform/single_instance.h"
#include "platform/system_info.h"
#include "runner/shell/shell_names.h"

namespace tarnwick::runner {

std::string_view QuitResultName(QuitResult result) {
  switch (result) {
    case QuitResult::kNoInstance: return "no_instance";
    case QuitResult::kNoWindow: return "no_window";
    case QuitResult::kPostFailed: return "post_failed";
    case QuitResult::kQuitConfirmed: return "quit_confirmed";
    case QuitResult::kTimedOut: return "timed_out";
  }
  return "?";
}

// Exit codes are not the enum's own values: kQuitConfirmed is 3 but exits 0, while kNoInstance is
// 0 but exits 2.
int QuitResultExitCode(QuitResult result) {
  switch (result) {
    case QuitResult::kNoInstance: return 2;
    case QuitResult::kNoWindow: return 3;
    case QuitResult::kPostFailed: return 4;
    case QuitResult::kQuitConfirmed: return 0;
    case QuitResult::kTimedOut: return 5;
  }
  // A value outside the enum exits like a timeout, so it cannot pass for success.
  return 5;
}

QuitResult QuitForUpgradeWait(const QuitForUpgradeOps& ops, int limitMs, int pollIntervalMs) {
  if (ops.probe() == 0) return QuitResult::kNoInstance;
  if (!ops.findWindow()) return QuitResult::kNoWindow;
  if (!ops.postQuit()) return QuitResult::kPostFailed;
  const int interval = pollIntervalMs > 0 ? pollIntervalMs : kQuitForUpgradePollMs;
  // Taken after the post, so time spent connecting does not use up the limit.
  const std::int64_t start = ops.clockMs();
  while (true) {
    ops.sleep(interval);
    if (ops.probe() == 0) return QuitResult::kQuitConfirmed;
    // The wait can overrun by part of an interval: limit 300 with interval 200 probes near 200 and
    // 400, then times out.
    if (ops.clockMs() - start >= limitMs) return QuitResult::kTimedOut;
  }
}

int RunQuitForUpgrade(int limitMs, int pollIntervalMs) {
  // Reaching the instance's endpoint is how its window is found; the
  // request then goes over that connection. It is posted, not sent: an
  // instance that is busy takes it later, and the wait below sees whether
  // it goes in time.
  std::unique_ptr<platform::InstanceMessageClient> window;
  QuitForUpgradeOps ops;
  ops.probe = [] { return platform::ProbeInstanceLock(kInstanceName); };
  ops.findWindow = [&window] {
    std::uint32_t error = 0;
    window = platform::InstanceMessageClient::Connect(kInstanceName, &error);
    return window != nullptr;
  };
  // Needs the connection findWindow stored in window.
  ops.postQuit = [&window] { return window != nullptr && window->post(kQuitForUpgradeMessage) == 0; };
  ops.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  ops.clockMs = [] { return platform::SteadyMs(); };
  const QuitResult result = QuitForUpgradeWait(ops, limitMs, pollIntervalMs);
  platform::DebugLog("--quit-for-upgrade:" + std::string(QuitResultName(result)));
  return QuitResultExitCode(result);
}

}  // namespace tarnwick::runner
