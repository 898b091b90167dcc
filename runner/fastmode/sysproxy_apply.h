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

// The first half of an apply: the settings in force read, the backup written
// and the restores armed, all on disk, with nothing changed yet. Fast mode
// prepares while its core starts, so the durable writes cost no time of
// their own.
struct SysProxyPrepared {
  bool ok = false;
  SysProxyResult failure;  // why not, when not ok
  int port = 0;
  std::vector<std::string> extraEntries;
  bool reuseBackup = false;
  ProxySnapshot before;  // the settings the restores were armed for
  ProxyApplyPlan plan;
  bool armed = false;  // this preparation armed the restores
  std::string policy;
  std::string detail;  // items so far
};

SysProxyPrepared SysProxyPrepare(int port, const std::vector<std::string>& extraEntries,
                                 bool reuseBackup);

// The second half: the change, in one write, and its read-back. Settings
// changed since the preparation (by the user, say) are prepared for afresh
// first. When the change or its read-back fails, the settings from before
// are written back ("rollback=restored").
SysProxyResult SysProxyCommit(SysProxyPrepared prepared);

// Lets go what a preparation armed when no change follows it (the core
// never came up): the restores and the backup of settings still in force.
void SysProxyCancel(const SysProxyPrepared& prepared);

// Points the per-user proxy at 127.0.0.1:`port`: a preparation and its
// commit in one go.
SysProxyResult SysProxyApply(int port, const std::vector<std::string>& extraEntries,
                             bool reuseBackup);

// For tests: called with the name of each step of the apply once it is done,
// so that a test can end the process between two steps. Empty: none.
void SetSysProxyApplyStepHookForTesting(std::function<void(std::string_view step)> hook);

}  // namespace tarnwick::runner
