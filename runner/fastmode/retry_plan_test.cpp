/*
 * Checks the path from a probe's raw reply bytes to the decision about the next start attempt. The
 * first test feeds byte sequences to the reply classifier, the second builds up the facts of an
 * attempt and watches the outcome change, and the third runs a table of outcomes through
 * PlanRetry. No socket is opened and no process is started, as the functions called work on their
 * arguments alone.
 */
#include "runner/fastmode/retry_plan.h"

#include <gtest/gtest.h>

namespace tarnwick::runner {
namespace {

TEST(SocksProbeTest, ClassifiesReplies) {
  const auto classify = [](std::initializer_list<unsigned char> bytes) {
    const std::vector<unsigned char> v(bytes);
    return ClassifySocksReply(v.data(), v.size());
  };
  EXPECT_EQ(classify({5, 0}), SocksProbeResult::kReady);
  EXPECT_EQ(classify({5, 2}), SocksProbeResult::kNeedsAuth);
  EXPECT_EQ(classify({5, 0xFF}), SocksProbeResult::kRejected);
  EXPECT_EQ(classify({'H', 'T'}), SocksProbeResult::kNotSocks);
  EXPECT_EQ(classify({5}), SocksProbeResult::kShort);
  // 9 is outside the enum and must fall back to the same name as kShort.
  EXPECT_EQ(SocksProbeName(static_cast<SocksProbeResult>(9)), "probe_short");
}

TEST(RetryPlanTest, ClassifiesAttempts) {
  // One facts object is changed step by step and never reset. Each later step adds a fact that
  // outranks those already set, so the test pins the order of the checks as well as their results.
  StartAttemptFacts facts;
  facts.coreExists = true;
  facts.spawned = true;
  // The probe is still at its default, kShort, and the core has not exited, which reads as a
  // timeout.
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kCoreProbeTimeout);
  // A ready answer from a port our live core does not hold: someone else's.
  facts.probe = SocksProbeResult::kReady;
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kPortTakenByOther);
  // The probe stays kReady, but once the core has exited that answer no longer decides; with an
  // empty tail the outcome is the plain early exit.
  facts.exited = true;
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kCoreExitedEarly);
  facts.probe = SocksProbeResult::kShort;
  facts.tail = "启动失败: 配置";
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kCoreConfigRejected);
  // The tail now holds the texts for a rejected config and for a port in use; the latter has to
  // win.
  facts.tail += "\n启动失败: 监听 127.0.0.1:1";
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kCorePortInUse);
  // The leading "x" shows that the text is found anywhere in the tail, not just at the start of a
  // line.
  facts.tail += "\nx优雅停止通道开不起来";
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kCoreStopChannelDenied);
  facts.probe = SocksProbeResult::kNeedsAuth;
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kCoreNeedsAuth);
  facts.probe = SocksProbeResult::kNotSocks;
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kPortTakenByOther);
  facts.probeReady = true;
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kOk);
  // probeReady is still true here, so this shows that a failed spawn is judged before readiness.
  facts.spawned = false;
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kCoreSpawnFailed);
  facts.coreExists = false;
  EXPECT_EQ(ClassifyCoreOutcome(facts), CoreOutcome::kCoreMissing);
}

TEST(RetryPlanTest, Plans) {
  struct Case {
    CoreOutcome outcome;
    int attempt;
    bool eventUsed;
    bool retry, nextPort, dropEvent;
    std::string code;
  };
  // The rows are run with a limit of 5 attempts, so attempt 3 may still retry and attempt 4 may
  // not. The last row uses a value outside the enum: it gets no retry, unlike the real
  // kCoreExitedEarly, though both share one name.
  const Case cases[] = {
      {CoreOutcome::kOk, 0, true, false, false, false, "ok"},
      {CoreOutcome::kCoreMissing, 0, true, false, false, false, "core_missing"},
      {CoreOutcome::kCoreSpawnFailed, 0, true, false, false, false, "core_spawn_failed"},
      {CoreOutcome::kCorePortInUse, 3, true, true, true, false, ""},
      {CoreOutcome::kCorePortInUse, 4, true, false, false, false, "core_port_in_use"},
      {CoreOutcome::kCoreStopChannelDenied, 0, true, true, false, true, ""},
      {CoreOutcome::kCoreStopChannelDenied, 1, false, false, false, false,
       "core_stop_channel_denied"},
      {CoreOutcome::kCoreConfigRejected, 0, true, false, false, false, "core_config_rejected"},
      {CoreOutcome::kCoreExitedEarly, 0, true, true, true, false, ""},
      {CoreOutcome::kCoreExitedEarly, 4, true, false, false, false, "core_exited_early"},
      {CoreOutcome::kCoreNeedsAuth, 0, true, false, false, false, "core_needs_auth"},
      {CoreOutcome::kPortTakenByOther, 2, true, true, true, false, ""},
      {CoreOutcome::kCoreProbeTimeout, 0, true, true, true, false, ""},
      {CoreOutcome::kCoreProbeTimeout, 1, true, false, false, false, "core_probe_timeout"},
      {static_cast<CoreOutcome>(77), 0, true, false, false, false, "core_exited_early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CoreOutcomeName(c.outcome)) + " attempt " + std::to_string(c.attempt));
    const RetryPlan plan = PlanRetry(c.outcome, c.attempt, 5, c.eventUsed);
    EXPECT_EQ(plan.retry, c.retry);
    EXPECT_EQ(plan.nextPort, c.nextPort);
    EXPECT_EQ(plan.dropStopEvent, c.dropEvent);
    EXPECT_EQ(plan.code, c.code);
  }
}

}  // namespace
}  // namespace tarnwick::runner
