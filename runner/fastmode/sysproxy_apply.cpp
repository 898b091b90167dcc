#include "runner/fastmode/sysproxy_apply.h"

#include <optional>

#include "platform/atomic_file.h"
#include "platform/internet_options.h"
#include "platform/port_probe.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/sysproxy_backup.h"

namespace tarnwick::runner {
namespace {

// How long a port of ours is given to answer.
constexpr int kProbeLimitMs = 200;

std::function<void(std::string_view)>& StepHook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void StepDone(std::string_view step) {
  if (StepHook()) StepHook()(step);
}

}  // namespace

void SetSysProxyApplyStepHookForTesting(std::function<void(std::string_view step)> hook) {
  StepHook() = std::move(hook);
}

SysProxyPrepared SysProxyPrepare(int port, const std::vector<std::string>& extraEntries,
                                 bool reuseBackup) {
  SysProxyPrepared prepared;
  prepared.port = port;
  prepared.extraEntries = extraEntries;
  prepared.reuseBackup = reuseBackup;
  const auto fail = [&prepared](std::string code, std::string detail) {
    prepared.failure.code = std::move(code);
    prepared.failure.detail = std::move(detail);
    return std::move(prepared);
  };
  std::string detail;
  // What is backed up and what the change is noted against come from a
  // store that stands for the desktop.
  MendUserStore(false);
  if (!ReadProxySnapshot(&prepared.before, &detail)) return fail("internal", detail);
  ProxySnapshot backup;
  int backupPort = 0;
  const BackupStatus status = ReadSysProxyBackup(&backup, &backupPort, nullptr);
  std::vector<int> ourPorts = OurPortSet(status == BackupStatus::kOk ? backupPort : 0);
  if (status == BackupStatus::kNone && !reuseBackup) {
    // Nothing of ours says the proxy in force is ours: on a port of ours
    // that something answers on, it is the user's own, and backed up.
    std::erase_if(ourPorts, [](int p) { return platform::ProbePortListening(p, kProbeLimitMs); });
  }
  prepared.plan = MakeProxyApplyPlan(prepared.before, port, extraEntries, reuseBackup, ourPorts);
  if (!prepared.plan.ok) return fail(prepared.plan.code, "");
  // The backup and the log-in entry are each flushed as they are written;
  // their renames are made durable together, before any setting changes.
  std::optional<platform::FolderSyncBatch> restoresOnDisk(std::in_place);
  if (prepared.plan.writeBackup) {
    // The desktop's own settings behind the backed-up values, key by key,
    // so that the restore gives them back whole: kept in the store, and a
    // copy in the backup, so that the loss of either file leaves them.
    platform::InternetOptions& options = platform::SystemInternetOptions();
    std::optional<std::string> desktop(std::in_place);
    if (!options.readDesktopSettings(&*desktop)) desktop.reset();
    if (!WriteSysProxyBackup(prepared.before, port, &detail, desktop)) {
      return fail("backup_write_failed", detail);
    }
    if (desktop) options.keepDesktopSettings(*desktop);
    StepDone("backup_written");
  }
  ReadProxyPolicy(&prepared.policy);

  // The restores are armed before anything changes, so that from the first
  // changed value on, a kill at any moment leaves the user's own settings
  // restorable: the crash-time restore is staged for the values we are about
  // to write, the log-in entry is in place, and the backup is on disk.
  // A re-assert whose crash-time restore is still armed keeps it as it is,
  // unless the log-in entry is gone (a restore of another process of ours
  // let it go).
  prepared.armed = !(reuseBackup && IsEmergencyRestoreArmed() && IsLogonRestoreArmed());
  if (prepared.armed) {
    ProxySnapshot saved;
    int savedPort = 0;
    const BackupStatus savedStatus = ReadSysProxyBackup(&saved, &savedPort, &prepared.detail);
    ProxySnapshot applied;
    applied.enable = 1u;
    applied.server = prepared.plan.applySet.server;
    ArmEmergencyRestore(
        MakeRestorePlan(saved, savedStatus == BackupStatus::kOk, savedPort, applied, port), port);
    ArmLogonRestore(&prepared.detail);
  }
  restoresOnDisk.reset();
  if (prepared.armed) StepDone("restores_armed");
  // The change itself, flushed to disk beside the settings it replaces:
  // the commit then only moves it into place.
  PrepareConnections(prepared.plan.applySet);
  prepared.ok = true;
  return prepared;
}

void SysProxyCancel(const SysProxyPrepared& prepared) {
  DropPreparedConnections();
  // Only restores of the settings still in force go; those armed over a
  // proxy of ours that an earlier run left stay for whoever puts it back.
  if (!prepared.ok || !prepared.armed || !prepared.plan.writeBackup) return;
  DisarmEmergencyRestore();
  DisarmLogonRestore();
  DeleteSysProxyBackup();
}

namespace {

SysProxyResult CommitPrepared(SysProxyPrepared prepared, bool recheck) {
  SysProxyResult result;
  if (!prepared.ok) return prepared.failure;
  if (recheck) {
    // The restores hold for the settings read when they were armed; others
    // in force now are prepared for again (and backed up, when the user's).
    ProxySnapshot now;
    std::string ignored;
    if (!ReadProxySnapshot(&now, &ignored) || now != prepared.before) {
      SysProxyCancel(prepared);
      prepared = SysProxyPrepare(prepared.port, prepared.extraEntries, prepared.reuseBackup);
      if (!prepared.ok) return prepared.failure;
    }
  }
  const ProxySnapshot& before = prepared.before;
  const ProxyApplyPlan& plan = prepared.plan;
  const bool arm = prepared.armed;
  const int port = prepared.port;
  result.detail = std::move(prepared.detail);

  // The store is written below (our proxy, with the note of the desktop
  // write to come, and after that write what the desktop took of it when it
  // did not take all); each write is flushed, so the store stays whole, but
  // the folder is not synced: the restores are on disk already, and a power
  // cut that takes the change leaves the user's own settings in place.
  platform::FolderSyncBatch changeOnDisk;

  // When the change or its read-back fails, the settings read at the start
  // go back, so the user's proxy never stays changed and a later backup never
  // records a half-applied state. The restores armed and the backup taken
  // for the user's own settings are no longer needed then, nor where the
  // settings in force read as theirs still (the change never got in):
  // a Connect that fails leaves nothing of ours behind.
  const auto rollBack = [&](std::string code) {
    const bool restored = RunRestorePlan(MakeExactRestorePlan(before), &result.detail);
    // The user's settings are on disk before the restores that would bring
    // them back go.
    changeOnDisk.sync();
    ProxySnapshot now;
    std::string ignored;
    const bool usersInForce = restored || (ReadProxySnapshot(&now, &ignored) && now == before);
    if (usersInForce && arm && plan.writeBackup) {
      DisarmEmergencyRestore();
      DisarmLogonRestore();
      DeleteSysProxyBackup();
    }
    result.code = std::move(code);
    AppendDetailItem(result.detail,
                     std::string("rollback=") + (restored ? "restored" : "restore_failed"));
    return result;
  };

  // One write: the PAC address goes in the same replacement of the store as
  // our proxy, so no kill can leave the settings half changed.
  if (!ApplyConnections(plan.applySet, &result.detail)) return rollBack("wininet_failed");
  StepDone("apply_proxy");
  NotifyProxySettingsChanged(&result.detail);
  StepDone("notify_settings_changed");
  NotifyProxyRefresh(&result.detail);
  StepDone("notify_refresh");

  ProxySnapshot after;
  if (!ReadProxySnapshot(&after, &result.detail)) return rollBack("internal");
  const VerifyOutcome verified = VerifyApplied(after, port);
  if (verified != VerifyOutcome::kApplied) {
    AppendDetailItem(result.detail, "policy=" + prepared.policy);
    return rollBack(std::string(VerifyOutcomeName(verified)));
  }
  StepDone("verify");
  changeOnDisk.leave();
  result.ok = true;
  result.code = "ok";
  AppendDetailItem(result.detail, "policy=" + prepared.policy);
  return result;
}

}  // namespace

SysProxyResult SysProxyCommit(SysProxyPrepared prepared) {
  return CommitPrepared(std::move(prepared), true);
}

SysProxyResult SysProxyApply(int port, const std::vector<std::string>& extraEntries,
                             bool reuseBackup) {
  return CommitPrepared(SysProxyPrepare(port, extraEntries, reuseBackup), false);
}

}  // namespace tarnwick::runner
