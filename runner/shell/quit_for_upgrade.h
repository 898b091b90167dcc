#pragma once

// The installer's request that the running instance quit before it replaces
// the program ("--quit-for-upgrade"): find the instance, ask it to take its
// normal quit path, and wait until it is gone.

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarnwick::runner {

enum class QuitResult : int {
  kNoInstance = 0,
  kNoWindow = 1,
  kPostFailed = 2,
  kQuitConfirmed = 3,
  kTimedOut = 4,
};

std::string_view QuitResultName(QuitResult result);
int QuitResultExitCode(QuitResult result);

// What the wait needs from the system; fakes in tests.
struct QuitForUpgradeOps {
  // The instance lock: 0 nobody holds it; 1 held, 2 access denied, 3 other
  // error, all three counting as a running instance.
  std::function<int()> probe;
  // The running instance answers on its endpoint.
  std::function<bool()> findWindow;
  // The quit request was delivered.
  std::function<bool()> postQuit;
  std::function<void(int ms)> sleep;
  std::function<std::int64_t()> clockMs;
};

// The first re-probe comes one interval after the request; the limit is
// checked only after a probe that still sees the instance.
QuitResult QuitForUpgradeWait(const QuitForUpgradeOps& ops, int limitMs, int pollIntervalMs);

// How long the client waits for the instance to go, and how often it looks.
inline constexpr int kQuitForUpgradeLimitMs = 20000;
inline constexpr int kQuitForUpgradePollMs = 200;

// The client mode: logs "--quit-for-upgrade:" + the result name and gives
// the exit code. The request counts as posted once it is queued on the
// instance's endpoint, whether or not the instance takes it at once.
int RunQuitForUpgrade(int limitMs = kQuitForUpgradeLimitMs,
                      int pollIntervalMs = kQuitForUpgradePollMs);

}  // namespace tarnwick::runner
