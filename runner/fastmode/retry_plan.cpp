/*
 * Turns the facts of one start attempt into an outcome, and the outcome into the next move.
 * ClassifyCoreOutcome settles on one CoreOutcome, PlanRetry decides from it whether to try again
 * and what to change, and CoreOutcomeName gives the code text when it does not. No state is kept
 * between calls, so the attempt number comes in each time.
 */
#include "runner/fastmode/retry_plan.h"

namespace tarnwick::runner {

std::string_view CoreOutcomeName(CoreOutcome outcome) {
  switch (outcome) {
    case CoreOutcome::kOk:
      return "ok";
    case CoreOutcome::kCoreMissing:
      return "core_missing";
    case CoreOutcome::kCoreSpawnFailed:
      return "core_spawn_failed";
    case CoreOutcome::kCorePortInUse:
      return "core_port_in_use";
    case CoreOutcome::kCoreStopChannelDenied:
      return "core_stop_channel_denied";
    case CoreOutcome::kCoreConfigRejected:
      return "core_config_rejected";
    case CoreOutcome::kCoreNeedsAuth:
      return "core_needs_auth";
    case CoreOutcome::kPortTakenByOther:
      return "port_taken_by_other";
    case CoreOutcome::kCoreProbeTimeout:
      return "core_probe_timeout";
    case CoreOutcome::kCoreExitedEarly:
      break;
  }
  return "core_exited_early";
}

CoreOutcome ClassifyCoreOutcome(const StartAttemptFacts& facts) {
  if (!facts.coreExists) return CoreOutcome::kCoreMissing;
  if (!facts.spawned) return CoreOutcome::kCoreSpawnFailed;
  if (facts.probeReady) return CoreOutcome::kOk;
  // These two answers are judged before the exit, so they win over whatever the output tail says.
  if (facts.probe == SocksProbeResult::kNotSocks) return CoreOutcome::kPortTakenByOther;
  if (facts.probe == SocksProbeResult::kNeedsAuth) return CoreOutcome::kCoreNeedsAuth;
  // A ready answer that is not our core's: someone else serves the port.
  if (!facts.exited) {
    return facts.probe == SocksProbeResult::kReady ? CoreOutcome::kPortTakenByOther
                                                   : CoreOutcome::kCoreProbeTimeout;
  }
  const auto has = [&facts](std::string_view text) {
    return facts.tail.find(text) != std::string::npos;
  };
  if (has("优雅停止通道开不起来")) return CoreOutcome::kCoreStopChannelDenied;
  if (has("监听")) return CoreOutcome::kCorePortInUse;
  if (has("启动失败")) return CoreOutcome::kCoreConfigRejected;
  return CoreOutcome::kCoreExitedEarly;
}

RetryPlan PlanRetry(CoreOutcome outcome, int attempt, int maxAttempts, bool eventUsed) {
  // With maxAttempts 5, attempt 3 has room (4 < 5) and attempt 4 has none.
  const bool room = attempt + 1 < maxAttempts;
  RetryPlan plan;
  switch (outcome) {
    case CoreOutcome::kCorePortInUse:
    case CoreOutcome::kCoreExitedEarly:
    case CoreOutcome::kPortTakenByOther:
      plan.retry = room;
      plan.nextPort = room;
      break;
    case CoreOutcome::kCoreStopChannelDenied:
      // If no event was used there is nothing to drop, and the same start would only be repeated.
      plan.retry = eventUsed && room;
      plan.dropStopEvent = plan.retry;
      break;
    case CoreOutcome::kCoreProbeTimeout:
      plan.retry = attempt == 0 && room;
      plan.nextPort = plan.retry;
      break;
    default:
      break;
  }
  // kOk comes through here too, so a filled code does not by itself mean failure.
  if (!plan.retry) plan.code = CoreOutcomeName(outcome);
  return plan;
}

}  // namespace tarnwick::runner
