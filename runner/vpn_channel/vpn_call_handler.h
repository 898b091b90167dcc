// The "bridge/vpn" call handler: looks the method up in the table, reads
// and checks its arguments, answers a malformed call at once and hands
// every other call to its job, inline or on its lane.

#pragma once

#include <memory>

#include "bridge/method_call.h"
#include "bridge/method_result.h"

namespace tarnwick::runner {

class VpnChannel;

// Platform thread. Answers `result` exactly once: with the not-implemented
// reply for a method without a row, and otherwise with the row's reply.
void HandleVpnCall(VpnChannel& channel, const bridge::MethodCall& call,
                   std::unique_ptr<bridge::MethodResult> result);

}  // namespace tarnwick::runner
