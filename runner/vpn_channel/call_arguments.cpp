/*
 * Reads typed values out of a call's argument map, checks them, and builds the answer for a call
 * that is refused. The readers never fail: a missing key or wrong kind gives an empty or false
 * value, which the checks or the caller then judge. The checks return small codes, and
 * RejectBadArgument turns an ArgumentProblem into the reply the method's row expects.
 */
#include "runner/vpn_channel/call_arguments.h"

#include "platform/text_util.h"

namespace tarnwick::runner {

std::string ReadStringArgument(const bridge::EncodableValue& arguments, std::string_view key) {
  const bridge::EncodableValue* value = arguments.find(key);
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

bridge::EncodableBytes ReadBytesArgument(const bridge::EncodableValue& arguments,
                                         std::string_view key) {
  const bridge::EncodableValue* value = arguments.find(key);
  if (value == nullptr) return {};
  if (value->isBytes()) return value->asBytes();
  bridge::EncodableBytes bytes;
  if (!value->isList()) return bytes;
  for (const bridge::EncodableValue& item : value->asList()) {
    // Masking wraps instead of refusing: 256 gives 0x00 and -1 gives 0xFF.
    if (item.isInteger()) bytes.push_back(static_cast<std::uint8_t>(item.asInt64() & 0xFF));
  }
  return bytes;
}

bool ReadBoolArgument(const bridge::EncodableValue& arguments, std::string_view key) {
  const bridge::EncodableValue* value = arguments.find(key);
  return value != nullptr && value->isBool() && value->asBool();
}

int CheckConfigSize(std::size_t length) {
  if (length == 0) return 1;
  return length > kMaxChannelConfigBytes ? 2 : 0;
}

int CheckArgumentText(std::string_view text) {
  if (text.size() > kMaxChannelArgBytes) return 1;
  if (!platform::IsValidUtf8(text)) return 2;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, so any
    // non-ASCII text would be refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return 3;
  }
  return 0;
}

std::string NormalizeModeArgument(std::string_view text) {
  const std::string mode = platform::LowerAscii(platform::TrimAscii(text));
  return mode.empty() ? std::string("rule") : mode;
}

CallOutcome RejectBadArgument(const MethodSpec& spec, ArgumentProblem problem) {
  const std::string method(spec.name);
  // Handled first, so below this block the problem can only concern the configuration's size.
  if (problem == ArgumentProblem::kBadArgument) {
    CallOutcome outcome =
        TextOutcome(spec.shape == ReplyShape::kSwitchNode ? "err:bad_arg" : std::string());
    outcome.logLine = "★参数不合规,没往小助手发:" + method;
    return outcome;
  }
  const bool empty = problem == ArgumentProblem::kConfigEmpty;
  const std::string message =
      empty ? "配置是空的(这是 App 自己的 bug)" : "配置太大了,超过 3 MiB(这是 App 自己的 bug)";
  CallOutcome outcome;
  // Only start rows answer with an error; the others put the refusal in a normal text reply.
  if (spec.isStart) {
    outcome.kind = OutcomeKind::kError;
    outcome.errorCode = "bad_request";
    outcome.text = message;
  } else if (spec.shape == ReplyShape::kFastModeEnable) {
    outcome = TextOutcome(empty ? R"({"ok":false,"code":"config_empty"})"
                                : R"({"ok":false,"code":"config_too_large"})");
  } else {
    // "urltestConfig", and any other row that reads a configuration.
    outcome = TextOutcome("{}");
  }
  outcome.logLine = method + ":" + message;
  return outcome;
}

}  // namespace tarnwick::runner
