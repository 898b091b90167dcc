/*
 * Turns the facts of one call into the code, message and reach its caller gets. These functions
 * keep no state: the adapter gathers the facts, and HelperVerdictWithAdvice wraps
 * HelperCallVerdict, which takes its words from ClassifyTransportOutcome or from a probe. Other
 * functions decide whether a version lets "start" through, prepare the probe's input and tell when
 * a cached probe is stale. For verbs other than "start", reach 3 needs a probe that found the
 * helper certainly down; doubt gives 1, because a tunnel may still be up.
 */
#include "runner/helper/helper_verdict.h"

#include "platform/win_error.h"

namespace tarnwick::runner {
namespace {

constexpr std::string_view kScmStopNote =
    "(这一步要先经服务管理器正常停服务,归第 5 步的装机流程管,本版还没做)";
constexpr std::string_view kUnprobedMessage =
    "连不上后台小助手,而且这次没能查清它到底是没装还是停着。先别动它,过几秒再试一次。";
constexpr std::string_view kUnreadServiceMessage =
    "既连不上后台小助手,也查不到它的服务状态(多半是 systemctl 没答上话)"
    "。★这时候不要去停它、也不要动它 —— "
    "它可能正在还原系统路由和 DNS。请过几秒再试;一直这样就把诊断信息回传给我们。";
// HelperVerdictWithAdvice searches messages for this word, so rewording a message, here or in the
// probe's decision, can change which text the user sees.
constexpr std::string_view kInstallWord = "安装";
constexpr std::string_view kRerunAdvice =
    "请用 root 身份(sudo)重新运行一次安装程序;如果还是这样,请把诊断信息回传给我们。";

std::string_view DialFailureMessage(ConnectErrorClass connectClass) {
  switch (connectClass) {
    case kHelperNotRunning:
      return "后台小助手没有在运行(通信入口不存在),现在没有隧道在跑。";
    case kHelperBusy:
      return "后台小助手正忙(多半在处理上一次的断开)。请等几秒再试;★这时候绝不能去停它或重装它。";
    case kPipeDenied:
      return "后台小助手的通信入口把我们挡在门外(系统错误码 "
             "5)。这不是「没装」,请把诊断信息回传给我们。";
    default:
      return "连后台小助手的时候出了别的错误,过几秒再试一次。";
  }
}

// Dial and identity failures are handled elsewhere in HelperCallVerdict, and a reply that did not
// decode is kOutcomeBadReply, so these four categories cover what it passes in.
std::string_view NoUsableAnswerMessage(TransportCategory category) {
  switch (category) {
    case kOutcomeRequestTooLarge:
      return "App 把这条指令拼得太大了(这是我们的 bug),这次没有发出去。";
    case kOutcomeTimeout:
      return "后台小助手没在预算内答话(隧道很可能还开着,不许当成已断开)。请等几秒再试一次。";
    case kOutcomeIoError:
      return "和后台小助手的这次通话中途断了(隧道很可能还开着)。请等几秒再试一次。";
    case kOutcomeBadReply:
      return "后台小助手回了一句我们看不懂的话。请等几秒再试一次,并把诊断信息回传给我们。";
    default:
      return "";
  }
}

// The probe found the helper certainly absent or certainly stopped: only
// then may a call that did not reach it count as "nothing is running".
bool ProbeSaysCertainlyDown(const ProbeDecision& probe) {
  return probe.health == kUnreachable &&
         (probe.action == kInstall || probe.action == kStartService);
}

}  // namespace

// The stage picks which other argument counts: the connect class for a failed connect, the
// identity verdict for a failed check, the facts for a reply. The rest are ignored. Reasons are
// literals, so the view in the outcome stays valid.
TransportOutcome ClassifyTransportOutcome(RoundTripStage stage, const ReplyFacts& facts,
                                          ConnectErrorClass connectClass,
                                          IdentityVerdict identity) {
  TransportOutcome o;
  auto set = [&o](TransportCategory category, std::string_view reason, bool notRunning = false) {
    o.category = category;
    o.reason = reason;
    o.notRunning = notRunning;
  };
  switch (stage) {
    case kRequestTooLarge:
      set(kOutcomeRequestTooLarge, "request_too_large");
      break;
    case kConnectFailed:
      switch (connectClass) {
        case kHelperNotRunning:
          set(kOutcomeDialFailed, "helper_not_running", true);
          break;
        case kHelperBusy:
          set(kOutcomeDialFailed, "helper_busy");
          break;
        case kPipeDenied:
          set(kOutcomeDialFailed, "pipe_denied");
          break;
        default:
          set(kOutcomeDialFailed, "pipe_error");
          break;
      }
      break;
    case kIdentityFailed:
      switch (identity) {
        case kServiceStatusUnknown:
        case kServiceConfigUnknown:
          set(kOutcomeIdentity, "identity_query_failed");
          break;
        case kServiceStopped:
          set(kOutcomeIdentity, "identity_service_stopped");
          break;
        case kPidMismatch:
          set(kOutcomeIdentity, "identity_pid_mismatch");
          break;
        case kNotSystemAccount:
          set(kOutcomeIdentity, "identity_account");
          break;
        // Takes in kServerPidUnknown: the process behind the socket could not be named, which is
        // not a mismatch.
        default:
          set(kOutcomeIdentity, "identity_unknown");
          break;
      }
      break;
    case kWriteFailed:
    case kNoReply:
      set(kOutcomeIoError, "helper_io");
      break;
    case kTimedOut:
      set(kOutcomeTimeout, "helper_timeout");
      break;
    case kFirstWriteTooSlow:
      set(kOutcomeTimeout, "first_write_too_slow");
      break;
    case kReplyTooLarge:
      set(kOutcomeBadReply, "reply_too_large");
      break;
    case kReplied:
      // The order matters. Protocol is compared before the reply's own result, so with
      // kHelperProtocol at 2 a reply with proto 3 is "app_too_old" and one with proto 1
      // "helper_too_old", even if it says ok. An unknown command under the right protocol also
      // counts as an old helper.
      if (!facts.parsed) {
        set(kOutcomeBadReply, "reply_unparsable");
      } else if (facts.proto != kHelperProtocol) {
        set(kOutcomeVersionMismatch, facts.proto >= 3 ? "app_too_old" : "helper_too_old");
      } else if (facts.code == "unknown_cmd" || facts.code == "proto_mismatch") {
        set(kOutcomeVersionMismatch, "helper_too_old");
      } else if (facts.ok) {
        set(kOutcomeOk, "ok");
      } else {
        set(kOutcomeHelperError, "helper_error",
            facts.code == "not_running" || facts.code == "canceled");
      }
      break;
  }
  return o;
}

CallVerdict HelperCallVerdict(const CallVerdictInput& in) {
  CallVerdict v;
  // These two cases come first because no round trip took place: the stage and the fields after it
  // hold defaults that would read as a real failure.
  if (in.notRegistered) {
    v.reach = 1;
    v.code = "app_quitting";
    v.message = "App 正在退出,这次指令没有发出去。";
    return v;
  }
  if (in.encodeFailed) {
    v.reach = 1;
    v.code = "gui_encode_failed";
    v.message = "App 自己把指令拼错了(这是我们的 bug),这次没有发出去。";
    return v;
  }
  // Classified with empty reply facts. That suits a reply that did not decode; for one that did,
  // the outcome is not used, so a protocol mismatch does not change the verdict here.
  const TransportOutcome outcome =
      ClassifyTransportOutcome(in.stage, ReplyFacts{}, in.connectClass, in.identityVerdict);

  // A probe knows more than the connect error, so its action and message replace the dial words.
  if (in.stage == kConnectFailed && in.probeValid) {
    v.code = ProbeActionCode(in.probe.action);
    v.message = in.probe.message;
    v.needsScmStop = NeedsServiceStop(in.probe.action);
    if (v.needsScmStop) v.message += kScmStopNote;
    // Repair is offered for "start" only. The same missing service gives "status" reach 3 through
    // the certainly-down test and no repair advice.
    v.canRepair = in.isStart && IsInstallAction(in.probe.action);
    if (in.isStart) {
      v.reach = v.canRepair ? 3 : 1;
    } else {
      // A probe that could not read the service's state (or found it in a
      // state it cannot name) proves nothing: "status" and "stop" must then
      // report the failure, not a helper that is certainly not running.
      v.reach = ProbeSaysCertainlyDown(in.probe) ? 3 : 1;
    }
    return v;
  }

  if (in.stage == kConnectFailed) {
    v.code = outcome.reason;
    v.reach = outcome.notRunning ? 3 : 1;
    v.message = DialFailureMessage(in.connectClass);
    // A missing socket without a probe of the service is not proof that the
    // helper is down (it may be stopping and restoring routes), for any verb.
    if (outcome.notRunning) {
      v.reach = 1;
      v.code = "helper_unprobed";
      v.message = kUnprobedMessage;
    }
    return v;
  }

  if (in.stage == kIdentityFailed) {
    v.reach = 2;
  } else {
    // Reach 0 means the reply decoded, not that the helper agreed; a refusal is left for the
    // caller to read in the reply.
    v.reach = in.parsed ? 0 : 1;
  }
  if (v.reach == 0) {
    v.code = "ok";
  } else if (v.reach == 1) {
    v.code = outcome.reason;
    v.message = NoUsableAnswerMessage(outcome.category);
  } else {
    v.code = outcome.reason;
    // Only these two show that the wrong process holds the socket. The other verdicts mean the
    // identity could not be settled, so they get the milder message and no advice to rerun the
    // installer.
    v.identityMismatch =
        in.identityVerdict == kPidMismatch || in.identityVerdict == kNotSystemAccount;
    v.message = v.identityMismatch
                    ? "占着后台服务通信入口的那个程序,身份核对没通过 —— "
                      "它不是我们的后台小助手。为安全起见这次没有连接。"
                    : "没法核对后台服务的身份(systemd 没答出是哪个进程在跑它,"
                      "或者认不出通信入口对面是哪个进程)。为安全起见这次没有连接。"
                      "★这不是「没装」,请不要去停服务、也不要重跑它;请把诊断信息回传给我们。";
  }
  return v;
}

CallVerdict HelperVerdictWithAdvice(const CallVerdictInput& in) {
  CallVerdict v = HelperCallVerdict(in);
  // A failed call whose message mentions installing, when no repair is
  // offered: running the installer now could stop a helper that is still
  // restoring routes and DNS, so the message says not to touch it instead.
  if (!v.canRepair && !v.identityMismatch && v.message.find(kInstallWord) != std::string::npos) {
    v.message = kUnreadServiceMessage;
  }
  // Appended after the search above, because the advice itself contains the searched word and
  // would be replaced.
  if (v.canRepair || v.identityMismatch) {
    if (!v.message.empty()) v.message += " ";
    v.message += kRerunAdvice;
  }
  return v;
}

// Expects reported facts, which StartBlockedByVersion ensures: an unreported version does not
// block.
CodeAndMessage BuildHelperTooOldMessage(const HelperVersionFacts& facts) {
  CodeAndMessage r;
  r.code = "helper_too_old";
  r.message = "后台小助手是旧版(它报版本 " + facts.versionText + "、协议 " +
              std::to_string(facts.proto) + ",这一版至少要版本 " +
              std::string(kMinimumHelperVersion) + "、期望 " + std::string(kExpectedHelperVersion) +
              "):旧版会按上次落盘的模式和线路压过这次的设置,所以这次没有连接,请先升级后台小助手。";
  return r;
}

// A decoded reply without version text counts as not reported, and its protocol number is dropped
// with it.
HelperVersionFacts VersionFactsFromReply(bool answered, const HelperReply& reply) {
  HelperVersionFacts f;
  if (answered && !reply.helper.empty()) {
    f.reported = true;
    f.versionText = reply.helper;
    f.proto = reply.proto;
  }
  return f;
}

// Rebuilds a minimal reply with ok set, so the shared check judges the version and protocol and
// not an earlier refusal. An unknown version is not below the minimum.
bool FactsBelowMinimum(const HelperVersionFacts& facts) {
  if (!facts.reported) return false;
  HelperReply r;
  r.ok = true;
  r.helper = facts.versionText;
  r.proto = facts.proto;
  return HelperBelowMinimum(r);
}

// Differs from StartBlockedByVersion for an unknown version: it is worth asking for, but if it
// stays unknown the start may go out.
bool NeedsVersionRecheck(const HelperVersionFacts& facts) {
  return !facts.reported || FactsBelowMinimum(facts);
}

bool StartBlockedByVersion(const HelperVersionFacts& facts) { return FactsBelowMinimum(facts); }

// Starts from "not installed, state unknown", so an unreachable manager leaves the question open
// instead of looking like an absent service.
void MapServiceQuery(const ServiceQueryResult& q, HelperProbe* p) {
  p->installed = false;
  p->stateUnknown = true;
  p->serviceState = 0;
  if (!q.managerReached) return;
  if (!q.serviceFound) {
    // Only "no such service" is a certain absence; any other failure to
    // open it leaves the question open.
    p->stateUnknown = q.openError != platform::kErrorServiceDoesNotExist;
    return;
  }
  p->installed = true;
  // A service that was found but whose status could not be read stays installed with its state
  // unknown.
  if (q.statusKnown) {
    p->stateUnknown = false;
    // Values outside 1 to 7 become 0 while stateUnknown stays false: 4 is kept as 4, and 9 turns
    // into 0.
    p->serviceState =
        (q.currentState >= 1 && q.currentState <= 7) ? static_cast<int32_t>(q.currentState) : 0;
  }
}

// Fields are copied only from a reply that arrived and parsed; otherwise they are cleared, so
// nothing from a half-filled reply reaches the decision.
void FillProbeFromVersionReply(const VersionProbeResult& version, HelperProbe* p) {
  const bool usable = version.answered && version.parsed;
  p->pipeAnswered = usable;
  p->versionOk = usable && version.reply.ok;
  p->helperVersion = usable ? version.reply.helper : std::string();
  p->proto = usable ? version.reply.proto : 0;
  p->status = usable ? version.reply.status : std::string();
}

// With an interval of 3000 and a probe taken at 10000, 12999 reuses it and 13000 does not. A time
// before the probe also counts as stale, so a negative age cannot keep it alive.
bool ProbeCacheStale(bool cached, int64_t takenMs, int64_t nowMs, bool force, int64_t intervalMs) {
  return !cached || force || nowMs < takenMs || nowMs - takenMs >= intervalMs;
}

// The first text differs from nothing, even when it is empty, so it gets logged.
bool TextDiffers(bool havePrevious, std::string_view previous, std::string_view next) {
  return !havePrevious || previous != next;
}

// A denied or broken socket is probed just like a missing one; a busy helper keeps its own
// message, which tells the user to wait.
bool ShouldProbeDialError(ConnectErrorClass connectClass) { return connectClass != kHelperBusy; }

bool IsStartCommand(std::string_view verb) { return verb == "start"; }

}  // namespace tarnwick::runner
