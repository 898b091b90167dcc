#pragma once

// What a restore writes: the values it puts back or clears, and the
// connection flags that go with them. The normal restore runs it, and the
// crash-time restore stages it.

#include <vector>

#include "runner/fastmode/system_proxy.h"

namespace tarnwick::runner {

enum class RestoreOutcome : int { kRestored = 0, kCleared = 1, kSkipForeign = 2, kSkipNoProxy = 3 };

struct RestorePlan {
  RestoreOutcome outcome = RestoreOutcome::kSkipNoProxy;
  std::vector<RegistryAction> actions;
  bool applyWinInet = false;
  WinInetOptionSet set;
  bool notify = false;
};

}  // namespace tarnwick::runner
