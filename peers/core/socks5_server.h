#pragma once

// The SOCKS5 side of the stand-in core's proxy port: no authentication,
// CONNECT only, to the targets the forwarding policy allows (proxy_target.h).

#include "peers/core/proxy_target.h"

namespace tarnwick::peers {

// Serves one SOCKS5 client from its greeting on, relaying until both sides
// are done. With `needsAuth` the greeting is answered with "user name and
// password" and the connection ends there, as a core that wants them would.
void ServeSocks5(int client, const ForwardPolicy& policy, bool needsAuth);

}  // namespace tarnwick::peers
