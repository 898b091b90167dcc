#pragma once

namespace tarnwick::platform {

// A valid port is one from 1 to 65535 everywhere in the runner.
inline constexpr bool IsValidPort(int port) { return port >= 1 && port <= 65535; }

// True when something accepts TCP connections on 127.0.0.1:`port`: a
// non-blocking connect that completes at once or within `limitMs`
// milliseconds. False for an invalid port, a refused or timed-out connect, or
// when no socket can be made. The socket is always closed again.
bool ProbePortListening(int port, int limitMs);

enum class ListenerOwnership { kOwned, kOther, kUnknown };

// Whether the process `pid` holds the socket that listens on TCP `port`
// (on 127.0.0.1 or on every address): kOther when some listener there is
// another process's, or none is; kUnknown when the system cannot tell.
ListenerOwnership PortListenerOwnership(int pid, int port);

}  // namespace tarnwick::platform
