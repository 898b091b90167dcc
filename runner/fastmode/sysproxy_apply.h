#pragma once

// Fast mode's change of the per-user proxy: points the settings at the
// runner's port after saving a backup of the user's own, reads them back,
// and arms the crash-time and log-in restores.

#include <string>
#include <vector>

#include "runner/fastmode/system_proxy.h"

namespace tarnwick::runner {

// Points the per-user proxy at 127.0.0.1:`port`. When the change or its
// read-back fails after the settings were touched, the settings from before
// the call are written back ("rollback=restored").
SysProxyResult SysProxyApply(int port, const std::vector<std::string>& extraEntries,
                             bool reuseBackup);

}  // namespace tarnwick::runner
