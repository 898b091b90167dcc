// The job of every "bridge/vpn" row answered by the runner itself: the call
// of one local service (version, rule sets, diagnostics, fast mode,
// autostart, conflict scan, the last-exit cache) and the shaping of its
// result into the value the application receives. No local method answers
// with a channel error: failures are inside the values.

#pragma once

#include <cstdint>
#include <string>

#include "bridge/encodable_value.h"
#include "runner/vpn_channel/call_outcome.h"
#include "runner/vpn_channel/method_table.h"

namespace tarnwick::runner {

class VpnChannel;

struct LocalResult {
  bool ok = false;
  std::string text;
  std::string name;
  int32_t code = 0;
};

// The job of a local row. `name` and `bytes` are the "writeRuleSet"
// arguments, `config` the "config" text, `on` the "autoStartSet" bool.
ChannelReply RunLocalMethod(VpnChannel& channel, const MethodSpec& spec, const std::string& name,
                            const bridge::EncodableBytes& bytes, const std::string& config,
                            bool on);

CallOutcome ShapeLocalReply(const MethodSpec& spec, const LocalResult& result);

}  // namespace tarnwick::runner
