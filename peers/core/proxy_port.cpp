#include "peers/core/proxy_port.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "peers/core/http_proxy.h"
#include "peers/core/loopback_listener.h"
#include "peers/core/socks5_server.h"

namespace tarnwick::peers {
namespace {

constexpr unsigned char kSocksVersion = 0x05;

// The first byte the client sends, left in the socket; -1 when it is gone.
int PeekFirstByte(int client) {
  unsigned char first = 0;
  ssize_t n;
  do {
    n = ::recv(client, &first, 1, MSG_PEEK);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? first : -1;
}

}  // namespace

ProxyPort::~ProxyPort() {
  if (listener_ >= 0) ::close(listener_);
}

bool ProxyPort::listen(int port, std::string* error) {
  listener_ = ListenOnLoopback(port, 64, error);
  return listener_ >= 0;
}

void ProxyPort::serve() {
  AcceptForever(listener_, [this](int client) { serveConnection(client); });
}

void ProxyPort::serveConnection(int client) {
  if (answer_ == Answer::kSilent) {
    // Hold the connection without a word until the client gives up.
    char sink[256];
    while (::recv(client, sink, sizeof sink, 0) > 0) {
    }
    return;
  }
  if (answer_ == Answer::kNotSocks) {
    AnswerHttpStatus(client, 400);
    return;
  }
  const int first = PeekFirstByte(client);
  if (first < 0) return;
  const bool needsAuth = answer_ == Answer::kNeedsAuth;
  if (first == kSocksVersion) {
    ServeSocks5(client, policy_, needsAuth);
  } else if (needsAuth) {
    AnswerHttpStatus(client, 407);
  } else {
    ServeHttpProxy(client, policy_);
  }
}

}  // namespace tarnwick::peers
