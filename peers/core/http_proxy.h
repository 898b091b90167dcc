#pragma once

// The HTTP side of the stand-in core's proxy port, what a desktop whose
// proxy setting says "127.0.0.1:port" speaks:
//
//   CONNECT host:port HTTP/1.1           "HTTP/1.1 200 Connection established",
//                                        then bytes both ways
//   GET http://host[:port]/path HTTP/1.1 (any method) sent on to the target
//                                        with "GET /path HTTP/1.1", the proxy
//                                        fields left out and "Connection:
//                                        close", and the answer relayed back
//
// One request per connection. A target the forwarding policy forbids is
// answered 403, one that cannot be reached 502, anything not understood 400.

#include "peers/core/proxy_target.h"

namespace tarnwick::peers {

// Serves one HTTP proxy client from its first request on.
void ServeHttpProxy(int client, const ForwardPolicy& policy);

// Answers a client in one line: status, no body, connection closed.
void AnswerHttpStatus(int client, int status);

}  // namespace tarnwick::peers
