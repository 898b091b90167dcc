#pragma once

// The process at the other end of a connected AF_UNIX socket, as the kernel
// reports it (SO_PEERCRED). Linux-only helper of the local endpoints.

#include "platform/local_stream.h"

namespace tarnwick::platform {

// Unknown (known = false) when the kernel does not say.
PeerIdentity SocketPeer(int fd);

}  // namespace tarnwick::platform
