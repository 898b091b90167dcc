#pragma once

// The stand-in core's proxy port on the loopback interface: SOCKS5 and HTTP
// proxying on the one port, as the real core's mixed port does. The first
// byte a client sends tells them apart: 0x05 opens a SOCKS5 greeting,
// anything else is taken for an HTTP request. Each accepted connection is
// served and relayed on a thread of its own; where it may forward to is the
// policy's choice (proxy_target.h).

#include <string>

#include "peers/core/proxy_target.h"

namespace tarnwick::peers {

class ProxyPort {
 public:
  // How the port answers; the others stand for a port that something else
  // holds, a core that wants credentials, or one that hangs.
  enum class Answer { kProxy, kNeedsAuth, kNotSocks, kSilent };

  ProxyPort(Answer answer, ForwardPolicy policy) : answer_(answer), policy_(policy) {}
  ~ProxyPort();
  ProxyPort(const ProxyPort&) = delete;
  ProxyPort& operator=(const ProxyPort&) = delete;

  // Binds and listens on 127.0.0.1:`port`. False with the reason in `error`.
  bool listen(int port, std::string* error);
  // Accepts and serves connections until the process ends.
  [[noreturn]] void serve();

 private:
  void serveConnection(int client);

  const Answer answer_;
  const ForwardPolicy policy_;
  int listener_ = -1;
};

}  // namespace tarnwick::peers
