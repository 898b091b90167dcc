// What the runner concludes about the helper service when a call could not
// reach it: its health, its version, and the one action to take next, with
// the user message and the time after which to look again.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/helper/helper_codec.h"

namespace tarnwick::runner {

// Version rules: the helper version this runner expects, the lowest one it
// still works with.
inline constexpr std::string_view kExpectedHelperVersion = "5";
inline constexpr std::string_view kMinimumHelperVersion = "4";

struct HelperProbe {
  bool installed = false;
  bool stateUnknown = false;
  int32_t serviceState = 0;  // 1..7 when known, else 0
  bool pipeAnswered = false;
  bool versionOk = false;
  std::string helperVersion;
  int32_t proto = 0;
  std::string status;
  int32_t attempts = 0;  // 0..5
};

enum HelperHealth : int32_t { kUnreachable = 0, kReachableUnhealthy = 1, kHealthy = 2 };

enum VersionVerdict : int32_t {
  kVersionMatch = 0,
  kHelperOlder = 1,
  kHelperNewer = 2,
  kNoVersion = 3,
};

enum ProbeAction : int32_t {
  kUseDirectly = 0,
  kInstall = 1,
  kStartService = 2,
  kWaitAndReprobe = 3,
  kUpgrade = 4,
  kRestartService = 5,
  kUpdateApp = 6,
  kManualFix = 7,
};

struct ProbeDecision {
  HelperHealth health = kUnreachable;
  ProbeAction action = kWaitAndReprobe;
  std::string message;
  int32_t waitMs = 0;
};

std::string_view ServiceStateName(int32_t state);
std::string_view HelperHealthName(int32_t health);
std::string_view VersionVerdictName(int32_t verdict);
std::string_view ProbeActionName(int32_t action);
// The verdict code a failed call carries for a probe's action.
std::string_view ProbeActionCode(int32_t action);

HelperHealth JudgeHelperHealth(const HelperProbe& probe);
VersionVerdict JudgeHelperVersion(const HelperReply& reply);
bool HelperBelowMinimum(const HelperReply& reply);
bool VersionNeedsUpgrade(std::string_view version);
HelperReply ReplyFromProbe(const HelperProbe& probe);
ProbeDecision DecideProbeAction(const HelperProbe& probe);
bool IsInstallAction(ProbeAction action);
bool NeedsServiceStop(ProbeAction action);
int32_t NextProbeAttempt(int32_t attempts);
// "服务" and what is known of the service: "状态问不出来", "装着、<state>" or "没装".
std::string DescribeServiceState(const HelperProbe& probe);
std::string ProbeSummaryLine(const HelperProbe& probe, const ProbeDecision& decision);

}  // namespace tarnwick::runner
