#pragma once

// Fast mode's change of the per-user proxy: points the settings at the
// runner's port after saving a backup of the user's own, reads them back,
// and arms the crash-time and log-in restores.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/fastmode/system_proxy.h"

namespace tarnwick::runner {

// Points the per-user proxy at 127.0.0.1:`port`. The backup is written and
// the restores armed before the settings change, and the change itself is
// one write. When the change or its read-back fails, the settings from
// before the call are written back ("rollback=restored").
SysProxyResult SysProxyApply(int port, const std::vector<std::string>& extraEntries,
                             bool reuseBackup);

// For tests: called with the name of each step of the apply once it is done,
// so that a test can end the process between two steps. Empty: none.
void SetSysProxyApplyStepHookForTesting(std::function<void(std::string_view step)> hook);

}  // namespace tarnwick::runner
