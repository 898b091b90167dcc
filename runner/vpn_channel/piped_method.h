// The job of every "bridge/vpn" row answered by the helper service: one
// HelperTransport call, its result shaped into the exact value the
// application receives, and the two caches the replies fill.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/helper/helper_codec.h"
#include "runner/vpn_channel/call_outcome.h"
#include "runner/vpn_channel/method_table.h"

namespace tarnwick::runner {

class VpnChannel;

// The job of a pipe row. `config` and `arg` are empty when the row reads
// none; for the helper an empty text is an absent value.
ChannelReply RunPipedMethod(VpnChannel& channel, const MethodSpec& spec, const std::string& config,
                            const std::string& arg);

// `reach` is HelperCallResult::reach, `reply` its parsed reply.
CallOutcome ShapePipedReply(const MethodSpec& spec, int32_t reach, const HelperReply& reply,
                            const std::string& verdictCode, const std::string& verdictMessage);

// 3 when the helper was never reached; else 2 when the identity check
// failed; else 1 when nothing parsed came back; else 0.
int32_t CallOutcomeKind(bool reached, bool identityOk, bool parsed);

struct StartVerdict {
  bool ok = false;
  std::string code;
  std::string message;
  std::string warnings;
};

StartVerdict MapStartFailure(int32_t reach, const HelperReply& reply,
                             const std::string& verdictCode, const std::string& verdictMessage);

// The application's status word, or nullopt (the application reads null).
std::optional<std::string> MapStatusWord(int32_t reach, const HelperReply& reply);

// What "lastExit" answers after this status reply.
std::string LastExitJson(int32_t reach, const HelperReply& reply);

std::string StatsReplyText(int32_t reach, const HelperReply& reply);
std::string DelaysReplyText(int32_t reach, const HelperReply& reply);
std::string SwitchNodeReplyText(int32_t reach, const HelperReply& reply);

// The log line of a refused fire-and-forget call; empty for the codes that
// are logged nowhere.
std::string FireAndForgetFailureLine(std::string_view method, const HelperReply& reply);

}  // namespace tarnwick::runner
