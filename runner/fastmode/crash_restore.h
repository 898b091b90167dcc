#pragma once

// Restores that run where the normal restore cannot: the crash-time restore,
// staged after each apply and performed from a fatal-signal handler without
// the heap, and the log-in restore, a one-shot autostart entry that runs
// "--restore-sysproxy" at the next log-in.

#include <string>
#include <vector>

#include "runner/fastmode/restore_plan.h"
#include "runner/fastmode/system_proxy.h"

namespace tarnwick::runner {

// The log-in command for the runner at `exePath`: the path and
// "--restore-sysproxy"; empty when the path is empty.
std::vector<std::string> LogonRestoreCommand(const std::string& exePath);

// The running executable's full path; empty when it cannot be found.
std::string RunnerExecutablePath();

// Writes the log-in entry; adds "logon_restore=armed" or a failure item.
void ArmLogonRestore(std::string* detail);
void DisarmLogonRestore();
// The log-in entry is in place.
bool IsLogonRestoreArmed();

// Stages a restore plan's value writes (its actions) for `port`, with the
// LAN connection's flags of its option set where it sets them (they say the
// mode), and arms the crash-time restore; no actions or more than four, or
// values that do not fit, leave it disarmed.
void ArmEmergencyRestore(const RestorePlan& plan, int port);
// Clears the armed flag (a normal restore put the settings back).
void DisarmEmergencyRestore();
bool IsEmergencyRestoreArmed();

// The one-shot crash-time restore: async-signal-safe, allocates nothing.
void EmergencyProxyRestore();
// The crash-time restore of this process wrote the staged values.
bool EmergencyRestoreWroteValues();

// Installs the fatal-signal handlers that run EmergencyProxyRestore.
void InstallCrashTimeRestore();

// For tests: the executable path the log-in entry names ("" restores the
// real one).
void SetRunnerExecutablePathForTesting(const std::string& path);

}  // namespace tarnwick::runner
