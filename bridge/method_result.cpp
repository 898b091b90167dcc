/*
 * Makes sure one method call gets one answer, whichever thread gives it. The answering methods and
 * the destructor compete for the same atomic flag; the one that finds it unset encodes an envelope
 * and sends it through the stored reply.
 */
#include "bridge/method_result.h"

#include <utility>

#include "bridge/bridge_log.h"
#include "bridge/standard_codec.h"

namespace tarnwick::bridge {

MethodResult::MethodResult(std::string channel, std::string method, BinaryReply reply)
    : channel_(std::move(channel)), method_(std::move(method)), reply_(std::move(reply)) {}

// Tests the flag directly instead of through claim(), because an answered handle is the normal
// case here and must not be logged.
MethodResult::~MethodResult() {
  if (answered_.exchange(true)) return;
  BridgeLog::write(channel_ + ": \"" + method_ +
                   "\" was dropped without an answer; answering not implemented");
  reply_(StandardCodec::encodeNotImplementedEnvelope());
}

bool MethodResult::claim(const char* what) {
  // exchange() reads and sets in one step, so of two threads answering at once only one sees
  // false.
  if (!answered_.exchange(true)) return true;
  BridgeLog::write(channel_ + ": \"" + method_ + "\" was already answered; " + what + " ignored");
  return false;
}

void MethodResult::success(const EncodableValue& value) {
  if (claim("success")) reply_(StandardCodec::encodeSuccessEnvelope(value));
}

void MethodResult::error(std::string_view code, std::string_view message,
                         const EncodableValue& details) {
  if (claim("error")) reply_(StandardCodec::encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented() {
  if (claim("not implemented")) reply_(StandardCodec::encodeNotImplementedEnvelope());
}

}  // namespace tarnwick::bridge
