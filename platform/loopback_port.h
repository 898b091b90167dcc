#pragma once

// Short, bounded TCP work on the loopback interface: whether a local port is
// free for a listener, and one request/answer exchange with whatever listens
// on a local port.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// True when a listener could be bound to 127.0.0.1:`port` now. The trial
// socket allows address reuse as servers usually do, so connections that
// linger after closing do not count as taken; a listener on the port, on
// 127.0.0.1 or on every address, does. Also true when no socket can be made
// at all: the listener's own bind decides then. The socket is closed at once.
bool LoopbackPortBindable(int port);

// Connects to 127.0.0.1:`port` within `connectMs`, sends `request` and reads
// until `want` bytes have arrived, the peer closes, or a send or receive
// waits longer than `ioMs`. Gives what arrived (possibly nothing); `error`
// gets the Windows error of the step that failed, or 0.
std::string LoopbackExchange(int port, std::string_view request, std::size_t want, int connectMs,
                             int ioMs, std::uint32_t* error);

}  // namespace tarnwick::platform
