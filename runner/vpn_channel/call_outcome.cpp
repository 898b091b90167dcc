/*
 * Builds the result of one channel job and turns it into the answer sent back. The shaping
 * functions fill a CallOutcome, ToChannelReply logs its line and maps its kind to a ChannelReply,
 * and SendChannelReply passes that to the handle as success or error. Texts are repaired during
 * the mapping, so an outcome may still carry broken UTF-8.
 */
#include "runner/vpn_channel/call_outcome.h"

#include <utility>

#include "platform/debug_log.h"
#include "platform/text_util.h"

namespace tarnwick::runner {

CallOutcome TextOutcome(std::string text) {
  CallOutcome outcome;
  outcome.kind = OutcomeKind::kText;
  outcome.text = std::move(text);
  return outcome;
}

CallOutcome BoolOutcome(bool flag) {
  CallOutcome outcome;
  outcome.kind = OutcomeKind::kBool;
  outcome.flag = flag;
  return outcome;
}

// The kind keeps its default kNull, so the caller gets a plain null and the mistake shows only in
// the log.
CallOutcome MisroutedShapeOutcome(const MethodSpec& spec, std::string_view reason) {
  CallOutcome outcome;
  outcome.logLine = "★" + std::string(spec.name) + " 走错了成形通道(" + std::string(reason) +
                    ",它这一格写的是 " + std::string(ReplyShapeName(spec.shape)) + "),这是 bug";
  return outcome;
}

ChannelReply ChannelReplyValue(bridge::EncodableValue value) {
  ChannelReply reply;
  reply.value = std::move(value);
  return reply;
}

ChannelReply ChannelReplyError(std::string code, std::string message) {
  ChannelReply reply;
  reply.isError = true;
  reply.errorCode = std::move(code);
  reply.message = std::move(message);
  return reply;
}

std::string ValidUtf8(std::string text) {
  if (platform::IsValidUtf8(text)) return text;
  // The round trip through wide text does the replacing: decoding turns broken sequences into
  // U+FFFD, which encode back as valid UTF-8.
  return platform::WideToUtf8(platform::Utf8ToWide(text));
}

ChannelReply ToChannelReply(const CallOutcome& outcome) {
  if (!outcome.logLine.empty()) platform::ChannelLog(outcome.logLine);
  switch (outcome.kind) {
    case OutcomeKind::kNull:
      return ChannelReplyValue({});
    case OutcomeKind::kText:
      return ChannelReplyValue(ValidUtf8(outcome.text));
    case OutcomeKind::kBool:
      return ChannelReplyValue(outcome.flag);
    case OutcomeKind::kVersion: {
      bridge::EncodableMap map;
      map[bridge::EncodableValue("name")] = ValidUtf8(outcome.name);
      map[bridge::EncodableValue("code")] = outcome.code;
      return ChannelReplyValue(std::move(map));
    }
    case OutcomeKind::kError:
      return ChannelReplyError(ValidUtf8(outcome.errorCode), ValidUtf8(outcome.text));
  }
  // Reached only when kind holds a number outside the enumerators; the answer is then null.
  return ChannelReplyValue({});
}

void SendChannelReply(bridge::MethodResult* handle, const ChannelReply& reply) {
  if (handle == nullptr) return;
  if (reply.isError) {
    handle->error(reply.errorCode, reply.message);
  } else {
    handle->success(reply.value);
  }
}

}  // namespace tarnwick::runner
