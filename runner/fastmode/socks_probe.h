#pragma once

// The readiness probe: asks a local port for a SOCKS5 greeting and names
// what came back. It sends only the greeting; it neither authenticates nor
// opens a connection through the proxy.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick::runner {

enum class SocksProbeResult : int {
  kReady = 0,      // version 5, no authentication
  kNeedsAuth = 1,  // version 5, user name and password
  kRejected = 2,   // version 5, any other method
  kNotSocks = 3,   // the first byte is not 5
  kShort = 4,      // fewer than two bytes, or no connection
};
// "probe_ready", ...; any other value is "probe_short".
std::string_view SocksProbeName(SocksProbeResult result);

// Version 5, one method offered: 0 (no authentication).
inline constexpr std::string_view kSocks5Greeting{"\x05\x01\x00", 3};

SocksProbeResult ClassifySocksReply(const unsigned char* bytes, std::size_t count);

// At most about 3 s: 1 s to connect, 1 s to send, 1 s to receive. `error`
// gets the Windows error of a network failure (the result is then
// "probe_short"), else 0.
SocksProbeResult ProbeSocks5(int port, std::uint32_t* error);

}  // namespace tarnwick::runner
