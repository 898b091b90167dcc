#include "runner/fastmode/sysproxy_apply.h"

#include <optional>

#include "platform/atomic_file.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/sysproxy_backup.h"

namespace tarnwick::runner {
namespace {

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

SysProxyResult SysProxyApply(int port, const std::vector<std::string>& extraEntries,
                             bool reuseBackup) {
  SysProxyResult result;
  ProxySnapshot before;
  if (!ReadProxySnapshot(&before, &result.detail)) {
    result.code = "internal";
    return result;
  }
  ProxySnapshot backup;
  int backupPort = 0;
  const BackupStatus status = ReadSysProxyBackup(&backup, &backupPort, nullptr);
  const ProxyApplyPlan plan =
      MakeProxyApplyPlan(before, port, extraEntries, reuseBackup,
                         OurPortSet(status == BackupStatus::kOk ? backupPort : 0));
  if (!plan.ok) {
    result.code = plan.code;
    result.detail.clear();
    return result;
  }
  // The backup and the log-in entry are each flushed as they are written;
  // their renames are made durable together, before any setting changes.
  std::optional<platform::FolderSyncBatch> restoresOnDisk(std::in_place);
  if (plan.writeBackup) {
    std::string written;
    if (!WriteSysProxyBackup(before, port, &written)) {
      result.code = "backup_write_failed";
      result.detail = written;
      return result;
    }
    StepDone("backup_written");
  }
  std::string policy;
  ReadProxyPolicy(&policy);

  // The restores are armed before anything changes, so that from the first
  // changed value on, a kill at any moment leaves the user's own settings
  // restorable: the crash-time restore is staged for the values we are about
  // to write, the log-in entry is in place, and the backup is on disk.
  // A re-assert whose crash-time restore is still armed keeps it as it is.
  const bool arm = !(reuseBackup && IsEmergencyRestoreArmed());
  if (arm) {
    ProxySnapshot saved;
    int savedPort = 0;
    const BackupStatus savedStatus = ReadSysProxyBackup(&saved, &savedPort, &result.detail);
    ProxySnapshot applied;
    applied.enable = 1u;
    applied.server = plan.applySet.server;
    ArmEmergencyRestore(
        MakeRestorePlan(saved, savedStatus == BackupStatus::kOk, applied, port).actions, port);
    ArmLogonRestore(&result.detail);
  }
  restoresOnDisk.reset();
  if (arm) StepDone("restores_armed");

  // The store is written twice below (our proxy, then what the desktop took
  // of it); each write is flushed, and the folder is synced once, at the
  // end, since a power cut before then leaves one whole earlier store, which
  // the backup restores as well.
  platform::FolderSyncBatch changeOnDisk;

  // When the change or its read-back fails, the settings read at the start
  // go back, so the user's proxy never stays changed and a later backup never
  // records a half-applied state. Restores armed for the user's own settings
  // are no longer needed then.
  const auto rollBack = [&](std::string code) {
    const bool restored = RunRestorePlan(MakeExactRestorePlan(before), &result.detail);
    // The user's settings are on disk before the restores that would bring
    // them back go.
    changeOnDisk.sync();
    if (restored && arm && plan.writeBackup) {
      DisarmEmergencyRestore();
      DisarmLogonRestore();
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
    AppendDetailItem(result.detail, "policy=" + policy);
    return rollBack(std::string(VerifyOutcomeName(verified)));
  }
  StepDone("verify");
  result.ok = true;
  result.code = "ok";
  AppendDetailItem(result.detail, "policy=" + policy);
  return result;
}

}  // namespace tarnwick::runner
