#include "runner/fastmode/sysproxy_apply.h"

#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/sysproxy_backup.h"

namespace tarnwick::runner {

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
  if (plan.writeBackup) {
    std::string written;
    if (!WriteSysProxyBackup(before, port, &written)) {
      result.code = "backup_write_failed";
      result.detail = written;
      return result;
    }
  }
  std::string policy;
  ReadProxyPolicy(&policy);

  // Once the settings have been touched, a failure puts back the ones read
  // at the start, so the user's proxy never stays cleared and a later backup
  // never records a half-applied state.
  const auto rollBack = [&](std::string code) {
    const bool restored = RunRestorePlan(MakeExactRestorePlan(before), &result.detail);
    result.code = std::move(code);
    AppendDetailItem(result.detail,
                     std::string("rollback=") + (restored ? "restored" : "restore_failed"));
    return result;
  };

  if (!ApplyConnections(plan.clearPacSet, &result.detail)) {
    result.code = "wininet_failed";
    return result;
  }
  if (!ApplyConnections(plan.applySet, &result.detail)) return rollBack("wininet_failed");
  NotifyProxySettingsChanged(&result.detail);
  NotifyProxyRefresh(&result.detail);

  ProxySnapshot after;
  if (!ReadProxySnapshot(&after, &result.detail)) return rollBack("internal");
  const VerifyOutcome verified = VerifyApplied(after, port);
  if (verified != VerifyOutcome::kApplied) {
    AppendDetailItem(result.detail, "policy=" + policy);
    return rollBack(std::string(VerifyOutcomeName(verified)));
  }

  if (!(reuseBackup && IsEmergencyRestoreArmed())) {
    ProxySnapshot saved;
    int savedPort = 0;
    const BackupStatus savedStatus = ReadSysProxyBackup(&saved, &savedPort, &result.detail);
    ArmEmergencyRestore(
        MakeRestorePlan(saved, savedStatus == BackupStatus::kOk, after, port).actions, port);
    ArmLogonRestore(&result.detail);
  }
  result.ok = true;
  result.code = "ok";
  AppendDetailItem(result.detail, "policy=" + policy);
  return result;
}

}  // namespace tarnwick::runner
