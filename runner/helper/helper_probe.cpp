/*
 * Turns one probe of the helper service into a health, a next action, a user message and a waiting
 * time. The probe holds the service manager's view and, if the pipe answered, the helper's own
 * reply. DecideProbeAction first judges the health, then walks an ordered chain of conditions in
 * which the first match wins; answered probes that are not healthy go on to the version rules. The
 * functions keep no state: the caller carries the attempt count, which decides when waiting gives
 * way to a restart or manual help. The name functions and ProbeSummaryLine turn the results into
 * text.
 */
#include "runner/helper/helper_probe.h"

#include "runner/helper/brand_id.h"
#include "runner/helper/helper_names.h"

namespace tarnwick::runner {
namespace {

// Attempts 0 to 4 still wait and look again; from 5 on the stronger action is chosen.
constexpr int32_t kEscalateAfterProbes = 5;

// The helper runs as a system service named after the built-in brand; what
// the user is told to type names it as the service manager knows it.
std::string HelperServiceName() {
  std::string name;
  HelperServiceNameUtf8(kBuiltInBrandId, &name, nullptr);
  return name;
}

// The length limit protects the later std::stol: nine digits give at most 999999999, which fits
// even a 32-bit long. Signs, spaces and empty text are refused.
bool IsDecimalDigits(std::string_view text, size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// The names point at string literals, so the returned view stays valid. State 0, used when nothing
// is known, falls to the default like other values outside 1 to 7.
std::string_view ServiceStateName(int32_t state) {
  switch (state) {
    case 1:
      return "已停止";
    case 2:
      return "正在启动";
    case 3:
      return "正在停止";
    case 4:
      return "运行中";
    case 5:
      return "正在恢复";
    case 6:
      return "正在暂停";
    case 7:
      return "已暂停";
    default:
      return "未知状态";
  }
}

std::string_view HelperHealthName(int32_t health) {
  switch (health) {
    case kUnreachable:
      return "够不着";
    case kReachableUnhealthy:
      return "够得着但不健康";
    case kHealthy:
      return "健康";
    default:
      return "非法状态";
  }
}

std::string_view VersionVerdictName(int32_t verdict) {
  switch (verdict) {
    case kVersionMatch:
      return "版本对得上";
    case kHelperOlder:
      return "小助手是旧版,该升级小助手";
    case kHelperNewer:
      return "小助手比 App 还新,该更新 App";
    case kNoVersion:
      return "没问出版本";
    default:
      return "未知判词";
  }
}

std::string_view ProbeActionName(int32_t action) {
  switch (action) {
    case kUseDirectly:
      return "直接用";
    case kInstall:
      return "安装";
    case kStartService:
      return "启动服务";
    case kWaitAndReprobe:
      return "等一下再探";
    case kUpgrade:
      return "升级";
    case kRestartService:
      return "重启服务";
    case kUpdateApp:
      return "请更新 App";
    case kManualFix:
      return "需要人工处理";
    default:
      return "非法动作";
  }
}

std::string_view ProbeActionCode(int32_t action) {
  switch (action) {
    case kUseDirectly:
      // A code is looked up for a call that failed, so even a usable helper needs one here.
      return "helper_ok_but_dial_failed";
    case kInstall:
      return "helper_not_installed";
    case kStartService:
      return "helper_service_stopped";
    case kWaitAndReprobe:
      return "helper_busy_wait";
    case kUpgrade:
      return "helper_too_old";
    case kRestartService:
      return "helper_unhealthy";
    case kUpdateApp:
      return "app_too_old";
    case kManualFix:
      return "helper_manual_fix";
    default:
      return "helper_unknown_action";
  }
}

// Once the pipe has answered, the reply alone decides and the service state is ignored. Healthy
// demands the exact expected version; the compatible "4" is raised later by DecideProbeAction.
HelperHealth JudgeHelperHealth(const HelperProbe& p) {
  if (p.pipeAnswered) {
    const bool healthy =
        p.versionOk && (p.proto == 1 || p.proto == 2) && p.helperVersion == kExpectedHelperVersion;
    return healthy ? kHealthy : kReachableUnhealthy;
  }
  // States 2 to 7 mean the service exists in some active or paused form. Stopped (1) and values
  // outside the range count as unreachable.
  if (p.installed && p.serviceState >= 2 && p.serviceState <= 7) return kReachableUnhealthy;
  return kUnreachable;
}

VersionVerdict JudgeHelperVersion(const HelperReply& r) {
  if (!r.ok) return kNoVersion;
  // Tested before the empty version, so a reply with protocol 3 and no version is still reported
  // as newer.
  if (r.proto > 2) return kHelperNewer;
  if (r.helper.empty()) return kNoVersion;
  if ((r.proto == 1 || r.proto == 2) && r.helper == kExpectedHelperVersion) return kVersionMatch;
  // Takes every remaining difference, not just lower numbers: "6" with protocol 2 lands here, and
  // so does "5" with protocol 0.
  return kHelperOlder;
}

// Separates an older helper that still works from one that must be upgraded. Replies without a
// usable version, or with a newer protocol, are not below the minimum.
bool HelperBelowMinimum(const HelperReply& r) {
  if (!r.ok || r.proto > 2 || r.helper.empty()) return false;
  if (r.proto < 1) return true;
  if (r.helper == kExpectedHelperVersion) return false;
  // "3" and "000000003" are read as 3 and fall below 4. Text such as "3a", or ten digits, is not
  // compared and counts as not below.
  if (IsDecimalDigits(r.helper, 9)) {
    return std::stol(r.helper) < std::stol(std::string(kMinimumHelperVersion));
  }
  return false;
}

bool VersionNeedsUpgrade(std::string_view version) {
  return !version.empty() && version != kExpectedHelperVersion;
}

// Lets the version rules, which take a reply, run on a probe; versionOk becomes the reply's ok.
HelperReply ReplyFromProbe(const HelperProbe& p) {
  HelperReply r;
  r.ok = p.versionOk;
  r.helper = p.helperVersion;
  r.proto = p.proto;
  r.status = p.status;
  return r;
}

ProbeDecision DecideProbeAction(const HelperProbe& p) {
  ProbeDecision d;
  d.health = JudgeHelperHealth(p);
  const bool fewAttempts = p.attempts < kEscalateAfterProbes;
  // Sets everything but the health, which keeps the value judged above unless a branch changes it.
  auto set = [&d](ProbeAction action, int32_t waitMs, std::string message) {
    d.action = action;
    d.waitMs = waitMs;
    d.message = std::move(message);
  };
  // Comes first because the helper is restoring routes and DNS, even if it looks healthy
  // otherwise. This wait ignores the attempt count, so it never escalates to stopping or
  // reinstalling.
  if (p.pipeAnswered && p.status == "stopping") {
    set(kWaitAndReprobe, 2000,
        "小助手正在断开收尾(还在还原系统路由和 DNS)—— 这时候【绝不能】停它或重装它,等它收完再说");
  } else if (p.installed && p.serviceState == 3) {
    // Also ahead of the healthy branch: a service that is stopping may still answer. After five
    // attempts it asks for manual help, since a restart could cut off the network restore.
    if (fewAttempts) {
      set(kWaitAndReprobe, 2000, "小助手服务正在停止(可能正在还原网络),等它停稳");
    } else {
      set(kManualFix, 0,
          "小助手服务一直停在「正在停止」——它可能卡在还原网络的半路上。请不要重装,"
          "先在终端里用「systemctl status " +
              HelperServiceName() +
              "」看它的状态,"
              "并把小助手日志回传");
    }
  } else if (p.stateUnknown && !p.pipeAnswered) {
    // Must precede the check for a missing installation, as an unread state can come with
    // installed false and would otherwise lead to an install.
    if (fewAttempts) {
      set(kWaitAndReprobe, 800, "暂时查不到小助手服务的状态,再试一次");
    } else {
      set(kManualFix, 0,
          "既连不上小助手,也查不到它的服务状态(多半是 systemctl 没答上话)。请用 root "
          "身份(sudo)重新运行一次安装程序;若仍不行,把在终端里运行「systemctl status " +
              HelperServiceName() + "」看到的内容一起回传");
    }
  } else if (d.health == kHealthy) {
    set(kUseDirectly, 0, "小助手在跑,版本也对得上");
  } else if (!p.pipeAnswered) {
    const std::string state(ServiceStateName(p.serviceState));
    if (!p.installed) {
      set(kInstall, 0, "还没装小助手,装一次(需要管理员授权)");
    } else if (p.serviceState == 1) {
      set(kStartService, 0,
          "小助手服务没在跑:请在终端里运行「sudo systemctl start " + HelperServiceName() +
              "」把它启动,或者重启一次电脑");
    } else if (p.serviceState == 2 || p.serviceState == 5 || p.serviceState == 6) {
      // Starting, resuming and pausing are passing states: five looks, then a restart.
      if (fewAttempts) {
        set(kWaitAndReprobe, 1000, "小助手服务正在「" + state + "」,等它稳定下来");
      } else {
        set(kRestartService, 0, "小助手服务一直停在「" + state + "」,重启一次它的服务");
      }
    } else if (p.serviceState == 7) {
      set(kRestartService, 0, "小助手服务被暂停了,重启一次");
    } else if (p.serviceState == 4) {
      if (fewAttempts) {
        set(kWaitAndReprobe, 800, "小助手服务在跑,等它把通道建好");
      } else {
        set(kRestartService, 0, "小助手服务在跑,但一直连不上它的通道,重启一次它的服务");
      }
    } else if (fewAttempts) {
      set(kWaitAndReprobe, 800, "小助手服务的状态说不清楚,再试一次");
    } else {
      set(kManualFix, 0, "小助手服务的状态说不清楚,已经试了好几次。请把小助手日志回传");
    }
  } else {
    // Reached when the pipe answered but the health was not healthy. A matching version cannot
    // occur here, since it needs the same conditions as healthy.
    const HelperReply reply = ReplyFromProbe(p);
    const VersionVerdict verdict = JudgeHelperVersion(reply);
    if (verdict == kHelperNewer) {
      set(kUpdateApp, 0, "这台机器上的小助手比当前 App 还新。请更新 App,不要降级小助手");
    } else if (verdict == kHelperOlder && !HelperBelowMinimum(reply)) {
      // Version "4" failed the exact match in JudgeHelperHealth but may be used, so the health is
      // raised to agree with the action.
      d.health = kHealthy;
      set(kUseDirectly, 0,
          "小助手在跑,版本 " + p.helperVersion + " 能用(期望 " +
              std::string(kExpectedHelperVersion) + ",下次运行安装程序会升级)");
    } else if (verdict == kHelperOlder) {
      set(kUpgrade, 0, "小助手是旧版,升级它(经服务管理器正常停服务,绝不强杀、绝不直接删文件)");
    } else if (fewAttempts) {
      set(kWaitAndReprobe, 800, "小助手回复不正常,再试一次");
    } else {
      set(kRestartService, 0, "小助手连得上但一直回不出正经回复,重启一次它的服务");
    }
  }
  return d;
}

bool IsInstallAction(ProbeAction action) { return action == kInstall; }

bool NeedsServiceStop(ProbeAction action) {
  return action == kUpgrade || action == kRestartService;
}

// Keeps the count within 0 to 5: 4 becomes 5, 5 stays, and a negative count starts again at 0.
int32_t NextProbeAttempt(int32_t attempts) {
  if (attempts < 0) return 0;
  return attempts < kEscalateAfterProbes ? attempts + 1 : kEscalateAfterProbes;
}

std::string DescribeServiceState(const HelperProbe& p) {
  std::string text = "服务";
  if (p.stateUnknown) {
    text += "状态问不出来";
  } else if (p.installed) {
    text += "装着";
  } else {
    text += "没装";
  }
  // Independent of the branch above: an installed service whose state was not read gets both the
  // note and the state name.
  if (p.installed) {
    text += "、";
    text += ServiceStateName(p.serviceState);
  }
  return text;
}

std::string ProbeSummaryLine(const HelperProbe& p, const ProbeDecision& d) {
  std::string line = "探了一次后台小助手:" + DescribeServiceState(p);
  line += p.pipeAnswered ? ";通道连得上" : ";通道连不上";
  if (p.pipeAnswered) {
    line += "、版本判词=";
    // Judged afresh from the probe, so the line can report an old version next to the decision to
    // use it directly.
    line += VersionVerdictName(JudgeHelperVersion(ReplyFromProbe(p)));
    if (VersionNeedsUpgrade(p.helperVersion)) line += "(要升级)";
    if (!p.status.empty()) line += "、它说自己 " + p.status;
  }
  line += ";判定=";
  line += HelperHealthName(d.health);
  line += "/";
  line += ProbeActionName(d.action);
  line += ";" + d.message;
  if (d.waitMs > 0) line += "(等 " + std::to_string(d.waitMs) + " 毫秒再探)";
  return line;
}

}  // namespace tarnwick::runner
