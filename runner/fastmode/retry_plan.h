#pragma once

// The judgement of one start attempt of the core, and what to do next: try
// again on the same port without the stop event, on the next port, or give
// up with a code.

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/fastmode/socks_probe.h"

namespace tarnwick::runner {

struct StartAttemptFacts {
  bool coreExists = false;
  bool spawned = false;
  bool exited = false;
  bool probeReady = false;
  SocksProbeResult probe = SocksProbeResult::kShort;
  std::string tail;  // the last 8192 bytes of the core's output
};

enum class CoreOutcome : int {
  kOk = 0,
  kCoreMissing = 1,
  kCoreSpawnFailed = 2,
  kCorePortInUse = 3,
  kCoreStopChannelDenied = 4,
  kCoreConfigRejected = 5,
  kCoreExitedEarly = 6,
  kCoreNeedsAuth = 7,
  kPortTakenByOther = 8,
  kCoreProbeTimeout = 9,
};
// "ok", "core_missing", ...; values outside the table are "core_exited_early".
std::string_view CoreOutcomeName(CoreOutcome outcome);

CoreOutcome ClassifyCoreOutcome(const StartAttemptFacts& facts);

struct RetryPlan {
  bool retry = false;
  bool nextPort = false;
  bool dropStopEvent = false;
  std::string code;  // only when there is no retry
};

// `attempt` counts from 0; there is room for another while attempt + 1 is
// below `maxAttempts`.
RetryPlan PlanRetry(CoreOutcome outcome, int attempt, int maxAttempts, bool eventUsed);

}  // namespace tarnwick::runner
