/*
 * Answers the rows of the table that need no helper. RunLocalMethod hands the call to RunService,
 * which picks one service by spec.shape and fills a LocalResult; ShapeLocalReply then switches on
 * the same shape and turns that result into the outcome the channel sends back. The two switches
 * have to agree on which LocalResult fields a shape uses, so a new local shape needs a case in
 * both. The services come from the ports of the channel, and the branches that use a port also
 * handle its absence.
 */
#include "runner/vpn_channel/local_method.h"

#include "platform/debug_log.h"
#include "runner/fastmode/system_proxy.h"
#include "runner/vpn_channel/app_version.h"
#include "runner/vpn_channel/reply_json.h"
#include "runner/vpn_channel/rule_set_files.h"
#include "runner/vpn_channel/vpn_channel.h"

namespace tarnwick::runner {
namespace {

// What fast mode answers while no fast-mode service is plugged in: a failed
// switch the application shows as the channel not being wired.
FastModeResult FastModeNotWired() {
  FastModeResult result;
  result.code = "channel_not_wired";
  return result;
}

// The branch is chosen by shape, not by method name. `name`, `bytes`, `config` and `on` are each
// read by one branch only, so they carry no meaning for other rows. LocalResult starts with ok
// false and empty texts, and what a branch leaves unset reaches ShapeLocalReply that way.
LocalResult RunService(VpnChannel& channel, const MethodSpec& spec, const std::string& name,
                       const bridge::EncodableBytes& bytes, const std::string& config, bool on) {
  const VpnServicePorts& ports = channel.ports();
  LocalResult result;
  switch (spec.shape) {
    case ReplyShape::kAppVersion: {
      const AppVersionInfo version = ReadAppVersion();
      result.ok = true;
      result.name = version.name;
      result.code = version.code;
      break;
    }
    case ReplyShape::kNoop:
      result.ok = true;
      break;
    case ReplyShape::kRuleSetDir:
      // Without a directory, ok stays false and the application receives an empty text.
      if (std::optional<std::string> dir = EnsureRuleSetDir()) {
        result.ok = true;
        result.text = *dir;
      }
      break;
    case ReplyShape::kWriteRuleSet:
      result.ok = WriteRuleSetFile(name, bytes);
      break;
    case ReplyShape::kKernelLog:
      result.ok = true;
      // The cached warnings are those RunPipedMethod stored after a successful "start".
      if (ports.diagnostics)
        result.text = ports.diagnostics->kernelLogReport(channel.cachedWarnings());
      break;
    case ReplyShape::kUrlTest:
      // The configuration is not used: latency tests before a connect run in
      // the application, which starts the core itself.
      result.ok = true;
      // The claim guards only the log line; the answer is the same for every call.
      if (channel.claimFirstUrlTest()) {
        platform::ChannelLog(
            "连接前测速由 App 自己起内核来测,这里回空表(不是 bug)");
      }
      break;
    case ReplyShape::kFastModeEnable:
      result.ok = true;
      // ok is true even when the port is absent: the failure travels inside the JSON, as code
      // "channel_not_wired".
      result.text = FastModeResultJson(ports.fastMode ? ports.fastMode->fastModeStart(config, 0)
                                                      : FastModeNotWired());
      break;
    case ReplyShape::kFastModeDisable:
      result.ok = true;
      result.text = FastModeResultJson(ports.fastMode ? ports.fastMode->fastModeStop(false)
                                                      : FastModeNotWired());
      break;
    case ReplyShape::kFastModeStatus:
      result.ok = true;
      result.text = FastModeStatusJson(ports.fastMode ? ports.fastMode->fastModeStatusTick()
                                                      : FastModeSnapshot());
      break;
    case ReplyShape::kAutoStartGet:
      // The null check comes first, so an absent port reads as "autostart is off".
      result.ok = ports.autostart && ports.autostart->isAutostartEnabled();
      break;
    case ReplyShape::kAutoStartSet:
      result.ok = ports.autostart && ports.autostart->setAutostart(on);
      break;
    case ReplyShape::kNetConflicts:
      result.ok = true;
      if (ports.conflicts) {
        result.text = ConflictsJson(ports.conflicts->scanConflicts(FastModeHintPorts()));
      }
      break;
    case ReplyShape::kLastExit:
      result.ok = true;
      // Reads the text left by the latest "status" reply, without asking the helper.
      result.text = channel.cachedLastExit();
      break;
    default:
      break;  // a pipe shape: ShapeLocalReply names the mistake
  }
  return result;
}

}  // namespace

CallOutcome ShapeLocalReply(const MethodSpec& spec, const LocalResult& result) {
  switch (spec.shape) {
    case ReplyShape::kAppVersion: {
      CallOutcome outcome;
      outcome.kind = OutcomeKind::kVersion;
      outcome.name = result.name;
      outcome.code = result.code;
      return outcome;
    }
    case ReplyShape::kNoop:
      return BoolOutcome(true);
    case ReplyShape::kRuleSetDir:
      // The text counts only when ok is set.
      return TextOutcome(result.ok ? result.text : std::string());
    case ReplyShape::kWriteRuleSet:
    case ReplyShape::kAutoStartGet:
    case ReplyShape::kAutoStartSet:
      return BoolOutcome(result.ok);
    case ReplyShape::kKernelLog:
      return TextOutcome(result.text);
    case ReplyShape::kUrlTest:
    case ReplyShape::kFastModeEnable:
    case ReplyShape::kFastModeDisable:
    case ReplyShape::kFastModeStatus:
      return TextOutcome(JsonObjectOrEmpty(result.text));
    case ReplyShape::kNetConflicts:
      // With no conflict scanner the text is empty, and "[]" keeps the answer a JSON list.
      return TextOutcome(result.text.empty() ? std::string("[]") : result.text);
    case ReplyShape::kLastExit:
      return TextOutcome(result.text.empty() ? std::string("{}") : result.text);
    default:
      return MisroutedShapeOutcome(spec, "它要走管道");
  }
}

ChannelReply RunLocalMethod(VpnChannel& channel, const MethodSpec& spec, const std::string& name,
                            const bridge::EncodableBytes& bytes, const std::string& config,
                            bool on) {
  return ToChannelReply(ShapeLocalReply(spec, RunService(channel, spec, name, bytes, config, on)));
}

}  // namespace tarnwick::runner
