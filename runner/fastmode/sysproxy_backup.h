#pragma once

// The backup of the user's own proxy settings ("sysproxy-backup.txt") and
// the restore that puts them back, or switches the runner's proxy off, while
// the proxy in force is still the runner's own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/fastmode/restore_plan.h"
#include "runner/fastmode/system_proxy.h"

namespace tarnwick::runner {

enum class BackupStatus : int { kNone = 0, kCorrupt = 1, kOk = 2 };

// Live: the caller knows the port fast mode runs on. Evidence: it knows
// nothing of a running core; only the backup file says whose proxy it is.
enum class RestoreTrust : int { kLive = 0, kEvidence = 1 };

enum class PortSource : int { kNone = 0, kBackup = 1, kHint = 2, kHintExtra = 3 };
std::string_view PortSourceName(PortSource source);

struct PortChoice {
  bool found = false;
  int port = 0;
  PortSource source = PortSource::kNone;
};

enum class ProxyOwnership : int { kNoProxy = 0, kOurs = 1, kForeign = 2 };
std::string_view ProxyOwnershipName(ProxyOwnership ownership);
ProxyOwnership ProxyOwnershipOf(const ProxySnapshot& current, int port);

std::string_view RestoreOutcomeName(RestoreOutcome outcome);

struct RestoreContext {
  BackupStatus backupStatus = BackupStatus::kNone;
  int backupPort = 0;
  std::vector<int> builtinPorts;
  bool legacyPortListening = false;
  std::vector<int> hintPorts;
  RestoreTrust trust = RestoreTrust::kLive;
};

// "<product local folder>/sysproxy-backup.txt", or empty when unknown.
std::string SysProxyBackupPath();

std::string EscapeBackupValue(std::string_view text);
bool UnescapeBackupValue(std::string_view text, std::string* out);
// `desktop`: where the desktop has proxy settings of its own, a copy of
// them as the store keeps them for the restore
// (platform::InternetOptions::readDesktopSettings()), so that they outlive
// a store that is lost; a "desktop=" line that an earlier version's reader
// passes over, and a file without one decodes as before.
std::string EncodeSysProxyBackup(const ProxySnapshot& snapshot, int port,
                                 const std::optional<std::string>& desktop = std::nullopt);
bool DecodeSysProxyBackup(std::string_view text, ProxySnapshot* snapshot, int* port,
                          std::optional<std::string>* desktop = nullptr);

bool WriteSysProxyBackup(const ProxySnapshot& snapshot, int port, std::string* detail,
                         const std::optional<std::string>& desktop = std::nullopt);
// Fills `snapshot`, `port` and `desktop` (when given) only when ok; items go
// to `detail` when given.
BackupStatus ReadSysProxyBackup(ProxySnapshot* snapshot, int* port, std::string* detail,
                                std::optional<std::string>* desktop = nullptr);
void DeleteSysProxyBackup();
// A backup that cannot be read goes aside, not away
// (platform::KeepBrokenFile), with a log line that names it; the desktop's
// settings kept beside it go as DeleteSysProxyBackup() lets them go.
void SetAsideSysProxyBackup();

PortChoice ChoosePortSource(const RestoreContext& context, const ProxySnapshot& current);
// `backupPort`: the port the backup was taken for.
RestorePlan MakeRestorePlan(const ProxySnapshot& backup, bool backupValid, int backupPort,
                            const ProxySnapshot& current, int port);
// The "restored" plan of a valid backup, whatever is in force now.
RestorePlan BackupRestorePlan(const ProxySnapshot& backup, int backupPort);
// The plan that writes `snapshot` back exactly as it was read.
RestorePlan MakeExactRestorePlan(const ProxySnapshot& snapshot);
// Runs a plan's steps: connections, exact values, notifications. True when
// the connection and value writes succeeded.
bool RunRestorePlan(const RestorePlan& plan, std::string* detail);

SysProxyResult SysProxyRestore(const std::vector<int>& hintPorts, RestoreTrust trust);

// The ports whose loopback proxy is ours: the built-in ones and the
// backup's.
std::vector<int> OwnProxyPorts();
// Where the desktop has proxy settings of its own, a per-user store that
// cannot stand for them is kept aside and made anew from the desktop
// (platform::InternetOptions::mendStore), and the log names the file.
// Before anything reads the store to write the desktop or the backup:
// `thorough` before a re-synchronisation, which would carry what the store
// says to the desktop; else only a file that cannot be read, which no
// write of a restore or a change of the proxy could replace. A file that
// a crash-time restore set aside is named in the log here too.
void MendUserStore(bool thorough);
// Brings the desktop's own proxy settings in line with the store
// (platform/internet_options.h): after a restore that wrote the store alone
// (the end-of-session or crash-time restore), and before any restore at a
// start, so that a desktop the user changed is adopted first.
void ResynchroniseDesktopProxy();

bool HasRestoreSysproxySwitch(const std::vector<std::string>& args);

// What the runner's entry runs for "--restore-sysproxy" (from the one-shot
// log-in entry): removes that entry, brings the desktop's proxy settings in
// line, restores with evidence trust, logs, and gives the exit code 0.
// `instanceRuns`: a running instance of the program may be applying its
// proxy meanwhile.
int RunRestoreSysproxyMode(bool instanceRuns = false);

// The start-up self-heal: brings the desktop's proxy settings in line, then
// restores with evidence trust (a proxy left pointing at a dead fast-mode
// port is put back), and logs the outcome.
SysProxyResult SysProxyStartupHeal();

}  // namespace tarnwick::runner
