// The result of one "bridge/vpn" job from shaping until it becomes the
// channel reply, and the reply itself as it is handed to the channel.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/encodable_value.h"
#include "bridge/method_result.h"
#include "runner/vpn_channel/method_table.h"

namespace tarnwick::runner {

enum class OutcomeKind : int32_t {
  kNull = 0,
  kText = 1,
  kBool = 2,
  kVersion = 3,  // a map {"name": text, "code": int32}
  kError = 4,    // a channel error
};

struct CallOutcome {
  OutcomeKind kind = OutcomeKind::kNull;
  std::string text;       // kText value, or kError message
  bool flag = false;      // kBool value
  std::string errorCode;  // kError
  std::string name;       // kVersion
  int32_t code = 0;       // kVersion
  std::string logLine;    // written to the channel log just before the reply is made
  bool hasWarnings = false;
  std::string warnings;  // new value of the configuration-warnings cache
  bool hasLastExit = false;
  std::string lastExitJson;  // new value of the last-exit cache
};

// A kText outcome with `text`.
CallOutcome TextOutcome(std::string text);

// A kBool outcome with `flag`.
CallOutcome BoolOutcome(bool flag);

// The outcome of a row whose shape does not belong to its route: null, and
// a line that names the mistake.
CallOutcome MisroutedShapeOutcome(const MethodSpec& spec, std::string_view reason);

// One answer in the form it is handed to the channel.
struct ChannelReply {
  bool isError = false;
  std::string errorCode;
  std::string message;
  bridge::EncodableValue value;
};

ChannelReply ChannelReplyValue(bridge::EncodableValue value);
ChannelReply ChannelReplyError(std::string code, std::string message);

// Writes the outcome's log line, then makes its reply. Every text that
// crosses the channel is made valid UTF-8 here, once: helper texts and cut
// log tails may hold broken sequences, which become U+FFFD.
ChannelReply ToChannelReply(const CallOutcome& outcome);

// Answers `handle` with `reply`; a null handle is ignored.
void SendChannelReply(bridge::MethodResult* handle, const ChannelReply& reply);

// `text` unchanged when it is valid UTF-8, else with every ill-formed
// sequence replaced by U+FFFD.
std::string ValidUtf8(std::string text);

}  // namespace tarnwick::runner
