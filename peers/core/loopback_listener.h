#pragma once

// The stand-in core's listening sockets: bound on 127.0.0.1 only, each
// accepted connection served on a thread of its own and closed after.

#include <functional>
#include <string>

namespace tarnwick::peers {

// A listening socket on 127.0.0.1:`port`; -1 with the reason in `error`.
int ListenOnLoopback(int port, int backlog, std::string* error);

// Accepts connections on `listener` until the process ends; `serve` runs on
// a new thread for each, and the connection is closed when it returns.
[[noreturn]] void AcceptForever(int listener, std::function<void(int client)> serve);

}  // namespace tarnwick::peers
