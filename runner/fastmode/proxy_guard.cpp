/*
 * Turns each status tick into a decision whether to apply the system proxy again, and spaces the
 * tries out. GuardTick and GuardAfterReassert are pure steps on a GuardState the caller keeps: the
 * first takes the answer of SysProxyIsOurs, and after a re-assert the second takes its success or
 * failure and sets the next wait. GuardLogLine reads the state after both.
 */
#include "runner/fastmode/proxy_guard.h"

#include <algorithm>

#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_backup.h"

namespace tarnwick::runner {

GuardDecision GuardTick(const GuardState& state, bool running, bool proxyIsOurs) {
  GuardDecision decision;
  if (!running) return decision;  // all zeros, nothing to do
  GuardState next = state;
  if (proxyIsOurs) {
    if (next.waitTicks > 0) --next.waitTicks;
    if (next.quietTicks < kGuardQuietReset) ++next.quietTicks;
    if (next.quietTicks >= kGuardQuietReset) {
      next.attempt = 0;
      next.failStreak = 0;
      next.waitTicks = 0;
    }
    decision.state = next;
    return decision;
  }
  // One lost tick restarts the quiet count, so attempt clears only after 60 ticks in a row with
  // the proxy in place.
  next.quietTicks = 0;
  if (next.waitTicks > 0) {
    --next.waitTicks;
    decision.state = next;
    return decision;
  }
  if (next.attempt < kGuardAttemptCap) {
    ++next.attempt;
    decision.logFlag = next.attempt == 1 || next.attempt % kGuardLogEvery == 0;
  }
  decision.action = GuardAction::kReassert;
  decision.state = next;
  return decision;
}

GuardState GuardAfterReassert(const GuardState& state, bool succeeded) {
  GuardState next = state;
  if (succeeded) {
    next.failStreak = 0;
    // Tries 1, 3 and 9 wait 0, 2 and 5 ticks.
    next.waitTicks = std::clamp(next.attempt - 1, 0, kGuardSuccessWaitMax);
    return next;
  }
  if (next.failStreak < kGuardFailStreakCap) ++next.failStreak;
  // The streak is raised first, so failures in a row wait 2, 4, 8, 16, then 30 ticks; the test for
  // 5 also bounds the shift while the streak runs on to 30.
  const std::int64_t wait = next.failStreak >= 5 ? kGuardFailureWaitMax : (1LL << next.failStreak);
  next.waitTicks = static_cast<std::int32_t>(std::min<std::int64_t>(wait, kGuardFailureWaitMax));
  next.quietTicks = 0;
  return next;
}

bool SysProxyIsOurs(int port) {
  ProxySnapshot snapshot;
  if (!TryReadProxySnapshot(&snapshot)) return false;
  return VerifyApplied(snapshot, port) == VerifyOutcome::kApplied;
}

SysProxyResult SysProxyReassert(int port, const std::vector<std::string>& extraEntries) {
  ProxySnapshot backup;
  int backupPort = 0;
  std::string readerItems;
  const BackupStatus status = ReadSysProxyBackup(&backup, &backupPort, &readerItems);
  // A corrupt backup counts as existing too: only kNone clears the keep flag.
  SysProxyResult result = SysProxyApply(port, extraEntries, status != BackupStatus::kNone);
  if (status == BackupStatus::kCorrupt) {
    AppendDetailItem(result.detail, "backup=corrupt " + readerItems);
  }
  return result;
}

std::string GuardLogLine(const SysProxyResult& result, const GuardState& state, bool logFlag) {
  std::string line;
  if (result.ok) {
    if (!logFlag) return {};
    line = "[guard] sysproxy stolen -> reasserted: " + result.code +
           " attempt=" + std::to_string(state.attempt) +
           " next_in_ticks=" + std::to_string(state.waitTicks);
  } else {
    // Streaks 1 to 3 are logged each time, later ones only on ticks with logFlag set.
    if (state.failStreak >= kGuardFailuresLogged && !logFlag) return {};
    line = "[guard] reassert failed (" + result.code +
           ") attempt=" + std::to_string(state.attempt) +
           " fail_streak=" + std::to_string(state.failStreak) +
           " retry_in_ticks=" + std::to_string(state.waitTicks);
  }
  if (!result.detail.empty()) line += " " + result.detail;
  return line;
}

}  // namespace tarnwick::runner
