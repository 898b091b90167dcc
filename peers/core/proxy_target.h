#pragma once

// Where the stand-in core may forward to. By default only loopback targets
// (127.0.0.0/8, ::1 and "localhost", names never looked up), so nothing that
// passes through the stand-in leaves the machine; the demo run allows any
// address (TWCORE_DIRECT=1, core_knobs.h), so a desktop whose system proxy
// points at the stand-in keeps a working network.

#include <cstdint>
#include <string>

namespace tarnwick::peers {

struct ForwardPolicy {
  bool anyAddress = false;  // names are looked up only then
};

// An IPv4 literal in 127.0.0.0/8, the IPv6 literal ::1 (without brackets) or
// "localhost" in any case.
bool IsLoopbackHost(const std::string& host);

enum class ConnectFailure {
  kNotAllowed,  // the policy forbids the target
  kRefused,     // nothing listens there
  kFailed,      // any other failure, a name that does not resolve included
};

// Connects to `host`:`port` as the policy allows; the socket, or -1 with the
// reason in `failure`.
int ConnectTarget(const std::string& host, std::uint16_t port, const ForwardPolicy& policy,
                  ConnectFailure* failure);

}  // namespace tarnwick::peers
