/*
 * Turns one method call into a job on a lane, or answers it on the spot. The method's table entry
 * decides which arguments are read, which checks apply and whether the job uses the pipe or runs
 * locally. Arguments are read and checked before dispatch, and the job owns its copies, so it does
 * not need the call any more. The result either gives an early answer here or moves on to
 * DispatchToLane().
 */
#include "runner/vpn_channel/vpn_call_handler.h"

#include <utility>

#include "runner/vpn_channel/call_arguments.h"
#include "runner/vpn_channel/local_method.h"
#include "runner/vpn_channel/piped_method.h"
#include "runner/vpn_channel/vpn_channel.h"

namespace tarnwick::runner {
namespace {

void AnswerAtOnce(const CallOutcome& outcome, bridge::MethodResult& result) {
  SendChannelReply(&result, ToChannelReply(outcome));
}

}  // namespace

void HandleVpnCall(VpnChannel& channel, const bridge::MethodCall& call,
                   std::unique_ptr<bridge::MethodResult> result) {
  const MethodSpec* found = FindMethodSpec(call.method);
  if (found == nullptr) {
    result->notImplemented();
    return;
  }
  const MethodSpec spec = *found;
  // Arguments that are not a map read as empty texts, bytes and false.
  const bridge::EncodableValue& arguments = call.arguments;

  std::string config;
  std::string arg;
  std::string name;
  bridge::EncodableBytes bytes;
  bool on = false;
  if (spec.needsConfig) config = ReadStringArgument(arguments, "config");
  if (!spec.argKey.empty()) arg = ReadStringArgument(arguments, spec.argKey);
  if (spec.shape == ReplyShape::kWriteRuleSet) {
    name = ReadStringArgument(arguments, "name");
    bytes = ReadBytesArgument(arguments, "bytes");
  }
  if (spec.shape == ReplyShape::kAutoStartSet) on = ReadBoolArgument(arguments, "on");

  if (spec.needsConfig) {
    // 0 means the size passes and 2 that it is too large; any other value is answered as an empty
    // config.
    if (const int size = CheckConfigSize(config.size()); size != 0) {
      AnswerAtOnce(RejectBadArgument(spec, size == 2 ? ArgumentProblem::kConfigTooLarge
                                                     : ArgumentProblem::kConfigEmpty),
                   *result);
      return;
    }
  }
  // Normalised before the check, so the text that is checked is the very text the job gets.
  if (spec.lowerArg) arg = NormalizeModeArgument(arg);
  if (!spec.argKey.empty() && CheckArgumentText(arg) != 0) {
    AnswerAtOnce(RejectBadArgument(spec, ArgumentProblem::kBadArgument), *result);
    return;
  }

  LaneJob job;
  if (spec.route == MethodRoute::kPipe) {
    // The channel is captured by reference and has to outlive the job; the spec and the texts are
    // held by value.
    job = [&channel, spec, config = std::move(config), arg = std::move(arg)] {
      return RunPipedMethod(channel, spec, config, arg);
    };
  } else {
    // Values that the spec did not ask for are still empty or false here, so every local method
    // can take the same list.
    job = [&channel, spec, name = std::move(name), bytes = std::move(bytes),
           config = std::move(config),
           on] { return RunLocalMethod(channel, spec, name, bytes, config, on); };
  }
  DispatchToLane(channel, spec, std::move(job), std::move(result));
}

}  // namespace tarnwick::runner
