/*
 * Pins down the probe's decision table, its messages and the version rules behind them. Two
 * builders make the probes: one for a helper that answered, one where just the service manager has
 * spoken. The table runs them through DecideProbeAction and compares health, action and wait.
 * Further tests call the version functions directly at their limits, compare whole summary lines,
 * and check that the commands shown to the user name the same service the runner looks up.
 */
#include "runner/helper/helper_probe.h"

#include <gtest/gtest.h>

#include "app/l10n/app_loc.h"
#include "runner/helper/brand_id.h"
#include "runner/helper/helper_names.h"

namespace tarnwick::runner {
namespace {

// Describes an installed, running service whose pipe answered. The attempts stay at 0, so a case
// about escalation has to set them itself.
HelperProbe Answered(std::string version, int32_t proto, bool ok = true, std::string status = "") {
  HelperProbe p;
  p.installed = true;
  p.serviceState = 4;
  p.pipeAnswered = true;
  p.versionOk = ok;
  p.helperVersion = std::move(version);
  p.proto = proto;
  p.status = std::move(status);
  return p;
}

// The pipe stays unanswered, so the outcome depends on the service state and the attempt count
// alone.
HelperProbe Service(bool installed, int32_t state, bool unknown = false, int32_t attempts = 0) {
  HelperProbe p;
  p.installed = installed;
  p.serviceState = state;
  p.stateUnknown = unknown;
  p.attempts = attempts;
  return p;
}

TEST(DecideProbeAction, Table) {
  struct Case {
    const char* name;
    HelperProbe probe;
    HelperHealth health;
    ProbeAction action;
    int32_t waitMs;
  };
  HelperProbe stoppingButRunning = Answered("5", 2, true, "stopping");
  HelperProbe stopPendingAnswered = Answered("5", 2);
  // The answer alone sets the health, so it stays healthy with state 3; the action waits all the
  // same because the stopping branch comes first.
  stopPendingAnswered.serviceState = 3;
  // Rows with 4 and 5 attempts sit on both sides of the escalation limit. Versions "4", "6" and
  // "abc" all end as healthy: none equals "5", but none is a number below the minimum 4 either.
  // State 9 stands for a value outside the known range.
  const Case cases[] = {
      {"healthy", Answered("5", 2), kHealthy, kUseDirectly, 0},
      {"answer says stopping", stoppingButRunning, kHealthy, kWaitAndReprobe, 2000},
      {"stop pending outranks an answer", stopPendingAnswered, kHealthy, kWaitAndReprobe, 2000},
      {"stop pending, 4 probes", Service(true, 3, false, 4), kReachableUnhealthy, kWaitAndReprobe,
       2000},
      {"stop pending, 5 probes", Service(true, 3, false, 5), kReachableUnhealthy, kManualFix, 0},
      {"state unread", Service(false, 0, true), kUnreachable, kWaitAndReprobe, 800},
      {"state unread, 5 probes", Service(false, 0, true, 5), kUnreachable, kManualFix, 0},
      {"not installed", Service(false, 0), kUnreachable, kInstall, 0},
      {"stopped", Service(true, 1), kUnreachable, kStartService, 0},
      {"start pending", Service(true, 2), kReachableUnhealthy, kWaitAndReprobe, 1000},
      {"pause pending, 5 probes", Service(true, 6, false, 5), kReachableUnhealthy, kRestartService,
       0},
      {"paused", Service(true, 7), kReachableUnhealthy, kRestartService, 0},
      {"running, no answer", Service(true, 4), kReachableUnhealthy, kWaitAndReprobe, 800},
      {"running, no answer, 5 probes", Service(true, 4, false, 5), kReachableUnhealthy,
       kRestartService, 0},
      {"odd state", Service(true, 0), kUnreachable, kWaitAndReprobe, 800},
      {"odd state, 5 probes", Service(true, 9, false, 5), kUnreachable, kManualFix, 0},
      {"helper 4", Answered("4", 2), kHealthy, kUseDirectly, 0},
      {"helper 6", Answered("6", 2), kHealthy, kUseDirectly, 0},
      {"helper abc", Answered("abc", 2), kHealthy, kUseDirectly, 0},
      {"helper 3", Answered("3", 2), kReachableUnhealthy, kUpgrade, 0},
      {"proto 0", Answered("5", 0), kReachableUnhealthy, kUpgrade, 0},
      {"proto 3", Answered("5", 3), kReachableUnhealthy, kUpdateApp, 0},
      {"answer not ok", Answered("5", 2, false), kReachableUnhealthy, kWaitAndReprobe, 800},
      {"answer not ok, 5 probes",
       [] {
         // Adds the attempts to an answered probe: with a reply that is not ok, the fifth attempt
         // turns the 800 ms wait into a restart.
         HelperProbe p = Answered("5", 2, false);
         p.attempts = 5;
         return p;
       }(),
       kReachableUnhealthy, kRestartService, 0},
  };
  for (const Case& c : cases) {
    const ProbeDecision d = DecideProbeAction(c.probe);
    EXPECT_EQ(d.health, c.health) << c.name;
    EXPECT_EQ(d.action, c.action) << c.name;
    EXPECT_EQ(d.waitMs, c.waitMs) << c.name;
    // Each row must carry a message, since it is what the user gets to see.
    EXPECT_FALSE(d.message.empty()) << c.name;
  }
}

TEST(DecideProbeAction, Messages) {
  // The message names both the version found and the expected one, so raising the expected version
  // changes this text.
  EXPECT_EQ(DecideProbeAction(Answered("4", 2)).message,
            "小助手在跑,版本 4 能用(期望 5,下次运行安装程序会升级)");
  // The state name is inserted into the sentence, so a change in ServiceStateName shows up here as
  // well.
  EXPECT_EQ(DecideProbeAction(Service(true, 2)).message, "小助手服务正在「正在启动」,等它稳定下来");
  EXPECT_EQ(DecideProbeAction(Service(true, 5, false, 5)).message,
            "小助手服务一直停在「正在恢复」,重启一次它的服务");
  EXPECT_EQ(DecideProbeAction(Service(false, 0)).message, "还没装小助手,装一次(需要管理员授权)");
}

// The helper is a system service: a stopped one is started, and one stuck
// stopping or whose state stays unread is looked at, through the service
// manager under the name this runner looks it up by. The application's own
// text for a stopped helper, in every language, gives the same command.
TEST(DecideProbeAction, AStoppedOrStuckHelperIsHandledAsTheServiceThisRunnerQueries) {
  std::string service;
  // Stops here if no name is found: with an empty name the searches below would match on the
  // command alone.
  ASSERT_TRUE(HelperServiceNameUtf8(kBuiltInBrandId, &service, nullptr));
  const std::string start = "sudo systemctl start " + service;
  EXPECT_NE(DecideProbeAction(Service(true, 1)).message.find(start), std::string::npos);
  // The two ways to manual help that tell the user to query the service: stuck while stopping, and
  // a state that stays unread after five attempts.
  for (const HelperProbe& stuck : {Service(true, 3, false, 5), Service(false, 0, true, 5)}) {
    const std::string message = DecideProbeAction(stuck).message;
    EXPECT_NE(message.find("systemctl status " + service), std::string::npos) << message;
  }
  // The translations are written apart from the probe's messages, so a renamed service must be
  // followed in each language; the tag in the failure output tells which one was missed.
  for (const auto& language : app::appLanguages()) {
    const std::string text =
        app::lookupAppLoc(language.locale).winHelperServiceStopped().toStdString();
    EXPECT_NE(text.find(start), std::string::npos) << language.tag.toStdString() << ": " << text;
  }
}

TEST(HelperVersionRules, VerdictAndMinimum) {
  auto reply = [](bool ok, std::string helper, int32_t proto) {
    HelperReply r;
    r.ok = ok;
    r.helper = std::move(helper);
    r.proto = proto;
    return r;
  };
  // A reply that is not ok gives no version, even though the text and the protocol would match.
  EXPECT_EQ(JudgeHelperVersion(reply(false, "5", 2)), kNoVersion);
  // The protocol is looked at before the version text: 3 with an empty version is newer, while 2
  // with an empty version is none.
  EXPECT_EQ(JudgeHelperVersion(reply(true, "", 3)), kHelperNewer);
  EXPECT_EQ(JudgeHelperVersion(reply(true, "", 2)), kNoVersion);
  EXPECT_EQ(JudgeHelperVersion(reply(true, "5", 1)), kVersionMatch);
  // A higher number is reported as older too, because the rule tests for equality and has no
  // order.
  EXPECT_EQ(JudgeHelperVersion(reply(true, "6", 2)), kHelperOlder);
  EXPECT_EQ(JudgeHelperVersion(reply(true, "5", 0)), kHelperOlder);

  EXPECT_FALSE(HelperBelowMinimum(reply(false, "1", 2)));
  // Version 1 is under the minimum, but protocol 3 ends the check before the numbers are compared.
  EXPECT_FALSE(HelperBelowMinimum(reply(true, "1", 3)));
  EXPECT_FALSE(HelperBelowMinimum(reply(true, "", 2)));
  // A protocol below 1 is too old by itself, whatever the version says.
  EXPECT_TRUE(HelperBelowMinimum(reply(true, "5", 0)));
  EXPECT_TRUE(HelperBelowMinimum(reply(true, "3", 2)));
  // Nine digits are the longest text still read as a number; the leading zeros drop out and 3 is
  // less than 4.
  EXPECT_TRUE(HelperBelowMinimum(reply(true, "000000003", 2)));
  EXPECT_FALSE(HelperBelowMinimum(reply(true, "4", 2)));
  EXPECT_FALSE(HelperBelowMinimum(reply(true, "0000000003", 2)));  // ten digits: not a number
  // Text that is not all digits is never compared, so it does not force an upgrade.
  EXPECT_FALSE(HelperBelowMinimum(reply(true, "3a", 2)));

  EXPECT_FALSE(VersionNeedsUpgrade(""));
  EXPECT_FALSE(VersionNeedsUpgrade("5"));
  // Any version other than the expected one is marked for upgrade; an empty one is not, as nothing
  // is known about it.
  EXPECT_TRUE(VersionNeedsUpgrade("6"));
}

TEST(HelperProbe, AttemptCounterAndNames) {
  // A negative count is reset to 0, not raised to -2.
  EXPECT_EQ(NextProbeAttempt(-3), 0);
  EXPECT_EQ(NextProbeAttempt(0), 1);
  EXPECT_EQ(NextProbeAttempt(4), 5);
  // The count stops at 5, so repeated probes keep the escalated action.
  EXPECT_EQ(NextProbeAttempt(5), 5);
  // Here and below, the first value past the known range must give the fallback text.
  EXPECT_EQ(ServiceStateName(8), "未知状态");
  EXPECT_EQ(HelperHealthName(3), "非法状态");
  EXPECT_EQ(VersionVerdictName(4), "未知判词");
  EXPECT_EQ(ProbeActionName(8), "非法动作");
  EXPECT_EQ(ProbeActionCode(8), "helper_unknown_action");
  EXPECT_TRUE(NeedsServiceStop(kUpgrade));
  EXPECT_TRUE(NeedsServiceStop(kRestartService));
  // A stopped service has nothing left to stop before it is started.
  EXPECT_FALSE(NeedsServiceStop(kStartService));
}

TEST(ProbeSummaryLine, Texts) {
  const HelperProbe healthy = Answered("5", 2);
  EXPECT_EQ(ProbeSummaryLine(healthy, DecideProbeAction(healthy)),
            "探了一次后台小助手:服务装着、运行中;通道连得上、版本判词=版本对得上;判定=健康/直接用;"
            "小助手在跑,版本也对得上");

  // Shows both views in one line: the verdict asks for an upgrade, while the decision uses version
  // 4 directly. The helper's own status appears because it is not empty.
  const HelperProbe old = Answered("4", 2, true, "running");
  EXPECT_EQ(
      ProbeSummaryLine(old, DecideProbeAction(old)),
      "探了一次后台小助手:服务装着、运行中;通道连得上、版本判词=小助手是旧版,该升级小助手(要升级)"
      "、它说自己 running;判定=健康/直接用;小助手在跑,版本 4 能用(期望 5,下次运行安装程序会升级)");

  // Without an answer the version part is left out, and the waiting time is added at the end
  // because it is above 0.
  const HelperProbe unread = Service(false, 0, true);
  EXPECT_EQ(ProbeSummaryLine(unread, DecideProbeAction(unread)),
            "探了一次后台小助手:服务状态问不出来;通道连不上;判定=够不着/等一下再探;"
            "暂时查不到小助手服务的状态,再试一次(等 800 毫秒再探)");
}

}  // namespace
}  // namespace tarnwick::runner
