// Reading and checking the arguments of a "bridge/vpn" call, and the
// answers of calls refused for their arguments.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/encodable_value.h"
#include "runner/vpn_channel/call_outcome.h"
#include "runner/vpn_channel/method_table.h"

namespace tarnwick::runner {

// The text under `key` when `arguments` is a map holding a text there;
// otherwise empty.
std::string ReadStringArgument(const bridge::EncodableValue& arguments, std::string_view key);

// A byte list under `key` as it is; a list gives one byte per integer element
// (its low 8 bits), other elements skipped; anything else gives nothing.
bridge::EncodableBytes ReadBytesArgument(const bridge::EncodableValue& arguments,
                                         std::string_view key);

// The bool under `key`; false for any other kind (an integer 1 too).
bool ReadBoolArgument(const bridge::EncodableValue& arguments, std::string_view key);

// Largest configuration text taken: 3 MiB.
inline constexpr std::size_t kMaxChannelConfigBytes = 3145728;
// Largest text argument forwarded to the helper.
inline constexpr std::size_t kMaxChannelArgBytes = 4096;

// 0 for 1 to 3 MiB, 1 when empty, 2 when longer.
int CheckConfigSize(std::size_t length);

// 0 accepted; 1 longer than 4096 bytes; 2 not well-formed UTF-8; 3 holds a
// control byte (below 0x20, or 0x7F).
int CheckArgumentText(std::string_view text);

// Trimmed and ASCII-lowered; empty becomes "rule".
std::string NormalizeModeArgument(std::string_view text);

enum class ArgumentProblem { kConfigEmpty, kConfigTooLarge, kBadArgument };

// The answer to a call refused for `problem`.
CallOutcome RejectBadArgument(const MethodSpec& spec, ArgumentProblem problem);

}  // namespace tarnwick::runner
