#pragma once

// Names of the system-proxy pieces of the runner: files, switches, store keys
// and the log-in entry.

#include <string_view>

namespace tarnwick::runner {

inline constexpr std::string_view kSysProxyBackupFileName = "sysproxy-backup.txt";
inline constexpr std::string_view kSysProxyBackupHeader = "tarnwick-sysproxy-backup 1";
inline constexpr std::string_view kRestoreSysproxySwitch = "--restore-sysproxy";
// The lock file of the system proxy's turn (sysproxy_turn.h), beside the backup.
inline constexpr std::string_view kSysProxyTurnFileName = "sysproxy-turn.lock";

// The one-shot log-in entry that runs the restore (the RunOnce value).
inline constexpr std::string_view kLogonRestoreEntryName = "Tarnwick-restore-sysproxy";

// Group policy on the proxy settings.
inline constexpr std::string_view kMachineProxyPolicyKey =
    "SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr std::string_view kMachineProxyPolicyValue = "ProxySettingsPerUser";
inline constexpr std::string_view kProxyLockPolicyKey =
    "Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
inline constexpr std::string_view kProxyLockPolicyValue = "Proxy";

}  // namespace tarnwick::runner
