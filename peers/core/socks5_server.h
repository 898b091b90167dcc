#pragma once

// A SOCKS5 listener on the loopback interface: no authentication, CONNECT
// only, and only to loopback targets (127.0.0.0/8, ::1, "localhost"), so
// nothing that passes through the stand-in can leave the machine. Each
// accepted connection is served and relayed on a thread of its own.

#include <string>

namespace tarnwick::peers {

class Socks5Server {
 public:
  // How the listener answers a greeting; the others stand for a port that
  // something else holds or a core that hangs.
  enum class Answer { kSocks, kNeedsAuth, kNotSocks, kSilent };

  explicit Socks5Server(Answer answer) : answer_(answer) {}
  ~Socks5Server();
  Socks5Server(const Socks5Server&) = delete;
  Socks5Server& operator=(const Socks5Server&) = delete;

  // Binds and listens on 127.0.0.1:`port`. False with the reason in `error`.
  bool listen(int port, std::string* error);
  // Accepts and serves connections until the process ends.
  [[noreturn]] void serve();

 private:
  void serveConnection(int client);

  Answer answer_;
  int listener_ = -1;
};

}  // namespace tarnwick::peers
