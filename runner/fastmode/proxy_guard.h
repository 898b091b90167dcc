#pragma once

// The guard that notices the system proxy taken away from fast mode's port
// and puts it back, advancing one tick per "fastModeStatus", with waits that
// grow while the proxy keeps being taken or re-asserting keeps failing.

#include <cstdint>
#include <string>
#include <vector>

#include "runner/fastmode/system_proxy.h"

namespace tarnwick::runner {

struct GuardState {
  std::int32_t attempt = 0;
  std::int32_t quietTicks = 0;
  std::int32_t failStreak = 0;
  std::int32_t waitTicks = 0;
  bool operator==(const GuardState&) const = default;
};

enum class GuardAction : int { kNothing = 0, kReassert = 1 };

struct GuardDecision {
  GuardAction action = GuardAction::kNothing;
  GuardState state;
  bool logFlag = false;
};

inline constexpr std::int32_t kGuardQuietReset = 60;
inline constexpr std::int32_t kGuardAttemptCap = 999999;
inline constexpr std::int32_t kGuardLogEvery = 20;
inline constexpr std::int32_t kGuardSuccessWaitMax = 5;
inline constexpr std::int32_t kGuardFailStreakCap = 30;
inline constexpr std::int32_t kGuardFailureWaitMax = 30;
inline constexpr std::int32_t kGuardFailuresLogged = 4;

GuardDecision GuardTick(const GuardState& state, bool running, bool proxyIsOurs);
GuardState GuardAfterReassert(const GuardState& state, bool succeeded);

// True when the settings can be read and are exactly the runner's proxy on
// `port`: enabled, every server a loopback host on that port, no PAC address.
bool SysProxyIsOurs(int port);

// The apply again, keeping an existing backup of the user's settings.
SysProxyResult SysProxyReassert(int port, const std::vector<std::string>& extraEntries);

// The "[guard] ..." core-log line for a re-assert's outcome (`state` is the
// state after GuardAfterReassert); empty when this one is not to be logged.
std::string GuardLogLine(const SysProxyResult& result, const GuardState& state, bool logFlag);

}  // namespace tarnwick::runner
