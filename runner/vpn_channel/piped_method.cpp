/*
 * Sends a pipe row to the helper and turns what comes back into the value the application
 * receives. RunPipedMethod makes the call, ShapePipedReply picks the mapping by spec.shape, and
 * the mapping functions look at `reach` before they look at the reply: 0 means a parsed reply, 1
 * to 3 a call that failed on the way. The mappings work on their arguments alone. Shared state is
 * touched only by RunPipedMethod, which stores start warnings and the last exit in the channel for
 * local methods to read.
 */
#include "runner/vpn_channel/piped_method.h"

#include <utility>

#include "platform/text_util.h"
#include "runner/vpn_channel/reply_json.h"
#include "runner/vpn_channel/vpn_channel.h"

namespace tarnwick::runner {
namespace {

// Both texts must be non-empty, because MapStartFailure takes a verdict only as a complete pair.
constexpr const char* kNotWiredCode = "channel_not_wired";
constexpr const char* kNotWiredMessage =
    "App 没能接上与后台小助手通信的通道(这是我们自己的 bug,不是你的电脑有问题)。"
    "请把诊断信息回传给我们。";

// Signs, spaces and dots are refused too, so "-1" is not a number here.
bool IsAsciiDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The helper's version qualifies when it is 1 to 6 digits worth at least 3:
// older helpers do not report how the core last ended.
bool ReportsLastExit(std::string_view helperVersion) {
  // The length test caps the value at 999999 and the digit test rules out other text, so std::stol
  // below cannot throw. "2" is refused for its value, "12a" for the letter, "1234567" for its
  // length.
  if (helperVersion.size() > 6 || !IsAsciiDigits(helperVersion)) return false;
  return std::stol(std::string(helperVersion)) >= 3;
}

}  // namespace

// The earliest failure wins: an unreached helper gives 3 whatever the other two flags say.
int32_t CallOutcomeKind(bool reached, bool identityOk, bool parsed) {
  if (!reached) return 3;
  if (!identityOk) return 2;
  return parsed ? 0 : 1;
}

StartVerdict MapStartFailure(int32_t reach, const HelperReply& reply,
                             const std::string& verdictCode, const std::string& verdictMessage) {
  StartVerdict verdict;
  if (reach >= 1 && reach <= 3) {
    // A verdict with only one of its two texts is dropped. Code "helper_busy" without a message at
    // reach 1 therefore becomes "helper_no_answer" with its own text.
    if (!verdictCode.empty() && !verdictMessage.empty()) {
      verdict.code = verdictCode;
      verdict.message = verdictMessage;
    } else if (reach == 1) {
      verdict.code = "helper_no_answer";
      verdict.message = "后台小助手没有答话(可能正在处理上一次的断开)。请等几秒再点一次连接。";
    } else if (reach == 2) {
      verdict.code = "helper_untrusted";
      verdict.message =
          "占着后台服务通信入口的那个程序,身份核对没通过 —— 它可能不是我们的后台小助手。"
          "为安全起见这次没有连接。请把诊断信息回传给我们。";
    } else {
      verdict.code = "helper_unreachable";
      verdict.message =
          "连不上后台小助手(它没有安装,或者没有在运行)。请用 root 身份(sudo)重新运行一次安装程序。";
    }
    return verdict;
  }
  if (reply.ok) {
    verdict.ok = true;
    verdict.warnings = reply.data;
    return verdict;
  }
  // The class of the code decides whose words the user reads: the helper's error itself, or our
  // text with the helper's error added as a detail. The code is passed on unchanged, and only an
  // empty one becomes "start_failed".
  const HelperErrorInfo info = ClassifyHelperError(reply.code);
  verdict.code = reply.code.empty() ? std::string("start_failed") : reply.code;
  if (info.useHelperText) {
    verdict.message = reply.error.empty() ? std::string("内核拒绝启动(没有给出原因)") : reply.error;
  } else {
    verdict.message = std::string(info.userText);
    if (!reply.error.empty()) verdict.message += "\n\n详细信息:" + reply.error;
  }
  // Covers a code that has no text of its own and came without an error, such as a bare
  // "canceled".
  if (verdict.message.empty()) {
    verdict.message =
        reply.error.empty() ? std::string("连接没有成功(小助手没有给出原因)") : reply.error;
  }
  return verdict;
}

// A helper that is not running means no connection, hence "disconnected" for reach 3. At 1 and 2
// the state is unknown and the answer is null, as it is for an unknown word such as "paused".
std::optional<std::string> MapStatusWord(int32_t reach, const HelperReply& reply) {
  if (reach == 3) return "disconnected";
  if (reach != 0) return std::nullopt;
  if (reply.status == "running") return "connected";
  if (reply.status == "starting") return "connecting";
  if (reply.status == "stopping") return "disconnecting";
  if (reply.status == "stopped") return "disconnected";
  return std::nullopt;
}

// "{}" says that nothing is known, while "crashed":false says the helper reported no crash. Unlike
// MapStatusWord, this needs reply.ok as well.
std::string LastExitJson(int32_t reach, const HelperReply& reply) {
  if (reach != 0 || !reply.ok || reply.status != "stopped" || !ReportsLastExit(reply.helper)) {
    return "{}";
  }
  if (reply.lastExit.empty()) return R"({"crashed":false})";
  // QuoteJsonText supplies the surrounding quotes, so the literals must not add any.
  return R"({"crashed":true,"code":)" + QuoteJsonText(reply.lastExit) +
         ",\"detail\":" + QuoteJsonText(reply.lastExitMsg) + "}";
}

// reply.ok is not consulted: a refused reply carrying "5,6" still answers "5,6".
std::string StatsReplyText(int32_t reach, const HelperReply& reply) {
  if (reach != 0) return "0,0";
  const std::string data = platform::TrimAscii(reply.data);
  const std::size_t comma = data.find(',');
  if (comma == std::string::npos) return "0,0";
  const std::string up = platform::TrimAscii(std::string_view(data).substr(0, comma));
  // The split is at the first comma, so "1,2,3" leaves "2,3" here and fails the digit test.
  const std::string down = platform::TrimAscii(std::string_view(data).substr(comma + 1));
  if (!IsAsciiDigits(up) || !IsAsciiDigits(down)) return "0,0";
  return up + "," + down;
}

std::string DelaysReplyText(int32_t reach, const HelperReply& reply) {
  return reach != 0 ? std::string("{}") : JsonObjectOrEmpty(reply.data);
}

// Failures use the prefix "err:", or the bare word "fail" when the helper agreed but sent no data.
std::string SwitchNodeReplyText(int32_t reach, const HelperReply& reply) {
  switch (reach) {
    case 1:
      return "err:小助手没答上话";
    case 2:
      return "err:管道对面的身份校验没过";
    case 3:
      return "err:小助手没在跑";
    default:
      break;
  }
  if (reply.ok) return reply.data.empty() ? std::string("fail") : reply.data;
  return "err:" + (reply.code.empty() ? std::string("unknown") : reply.code);
}

std::string FireAndForgetFailureLine(std::string_view method, const HelperReply& reply) {
  const HelperErrorInfo info = ClassifyHelperError(reply.code);
  if (info.silent) return {};
  std::string tag;
  // At most one tag is written; an app bug outranks a version mismatch, which outranks a retry
  // hint.
  if (info.appBug) {
    tag = "[这是 App 自己的 bug]";
  } else if (info.versionMismatch) {
    tag = "[版本对不上,走升级判定,★不是重装]";
  } else if (info.retryLater) {
    tag = "[可以过几秒重试]";
  }
  const std::string text = info.useHelperText ? reply.error : std::string(info.userText);
  return std::string(method) + " 失败" + tag + "(" + reply.code + "):" + text;
}

CallOutcome ShapePipedReply(const MethodSpec& spec, int32_t reach, const HelperReply& reply,
                            const std::string& verdictCode, const std::string& verdictMessage) {
  const std::string method(spec.name);
  switch (spec.shape) {
    case ReplyShape::kStart: {
      const StartVerdict verdict = MapStartFailure(reach, reply, verdictCode, verdictMessage);
      CallOutcome outcome;
      if (verdict.ok) {
        outcome = BoolOutcome(true);
        // Set even for an empty text, so that a start without warnings clears those of the
        // previous one.
        outcome.hasWarnings = true;
        outcome.warnings = verdict.warnings;
        if (!verdict.warnings.empty())
          outcome.logLine = "小助手对这份配置的告警:" + verdict.warnings;
      } else {
        outcome.kind = OutcomeKind::kError;
        outcome.errorCode = verdict.code;
        outcome.text = verdict.message;
        outcome.logLine = "连接失败(" + verdict.code + "):" + verdict.message;
      }
      return outcome;
    }
    case ReplyShape::kStop:
      // The answer says whether nothing is left running. Without a usable reply that is unknown,
      // so it is false, but a helper that is not running has nothing to stop.
      if (reach == 1 || reach == 2) return BoolOutcome(false);
      if (reach == 3) return BoolOutcome(true);
      return BoolOutcome(reply.ok || reply.code == "canceled" || reply.code == "not_running");
    case ReplyShape::kStatus: {
      const std::optional<std::string> word = MapStatusWord(reach, reply);
      CallOutcome outcome = word ? TextOutcome(*word) : CallOutcome();
      // Set for failed calls too, so "lastExit" falls back to "{}" once the helper stops
      // answering.
      outcome.hasLastExit = true;
      outcome.lastExitJson = LastExitJson(reach, reply);
      return outcome;
    }
    case ReplyShape::kStats:
      return TextOutcome(StatsReplyText(reach, reply));
    case ReplyShape::kDelays:
      return TextOutcome(DelaysReplyText(reach, reply));
    case ReplyShape::kSwitchNode:
      return TextOutcome(SwitchNodeReplyText(reach, reply));
    case ReplyShape::kFireAndForget: {
      // The application gets an empty text, not an error; the failure shows only in the log.
      if (reach != 0) {
        CallOutcome outcome = TextOutcome({});
        outcome.logLine = method + ":没问到小助手";
        return outcome;
      }
      CallOutcome outcome = TextOutcome(reply.data);
      if (!reply.ok) outcome.logLine = FireAndForgetFailureLine(method, reply);
      return outcome;
    }
    default:
      return MisroutedShapeOutcome(spec, "它不走管道");
  }
}

ChannelReply RunPipedMethod(VpnChannel& channel, const MethodSpec& spec, const std::string& config,
                            const std::string& arg) {
  HelperCallResult result;
  if (HelperTransport* transport = channel.transport()) {
    result = transport->call(std::string(spec.verb), config, arg, spec.budgetMs);
  } else {
    // Gives 3, so a missing transport takes the same path as an unreachable helper: "stop" answers
    // true and "status" answers "disconnected".
    result.reach = CallOutcomeKind(false, false, false);
    result.verdictCode = kNotWiredCode;
    result.verdictMessage = kNotWiredMessage;
  }
  CallOutcome outcome =
      ShapePipedReply(spec, result.reach, result.reply, result.verdictCode, result.verdictMessage);
  // Both caches are filled before the reply is returned, so a "lastExit" sent after this answer
  // sees its result.
  if (outcome.hasWarnings) channel.setCachedWarnings(outcome.warnings);
  if (outcome.hasLastExit) channel.setCachedLastExit(outcome.lastExitJson);
  return ToChannelReply(outcome);
}

}  // namespace tarnwick::runner
