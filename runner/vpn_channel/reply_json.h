// The small JSON texts that "bridge/vpn" answers with. Written by hand:
// the bytes are fixed (no blanks, keys in a fixed order, no short escapes),
// and bytes from 0x80 up pass unchanged.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runner/vpn_channel/vpn_service_ports.h"

namespace tarnwick::runner {

// `text` as a JSON string: quote and backslash escaped, other bytes below
// 0x20 as \u00xx (lower-case hex), everything else unchanged.
std::string QuoteJsonText(std::string_view text);

// {"ok":..,"code":"..","detail":".."} and ,"port":N when the port is above 0.
std::string FastModeResultJson(const FastModeResult& result);

// {"running":..,"port":N,"proxyIsOurs":..} and ,"exitKind":".." only while
// not running and when it is "killed", "crashed" or "asked".
std::string FastModeStatusJson(const FastModeSnapshot& snapshot);

// A JSON array of the lines.
std::string ConflictsJson(const std::vector<std::string>& lines);

// The trimmed text when it looks like an object ("{" ... "}"), else "{}".
std::string JsonObjectOrEmpty(std::string_view text);

}  // namespace tarnwick::runner
