#include "peers/core/socks5_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "peers/core/core_traffic.h"
#include "peers/core/loopback_listener.h"

namespace tarnwick::peers {
namespace {

// SOCKS5 reply codes.
constexpr unsigned char kReplySucceeded = 0x00;
constexpr unsigned char kReplyFailure = 0x01;
constexpr unsigned char kReplyNotAllowed = 0x02;
constexpr unsigned char kReplyRefused = 0x05;
constexpr unsigned char kReplyCommandNotSupported = 0x07;
constexpr unsigned char kReplyAddressNotSupported = 0x08;

bool ReadExact(int fd, unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::recv(fd, out + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::send(fd, bytes + done, count - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Reply(int fd, unsigned char code) {
  const unsigned char reply[10] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
  WriteAll(fd, reply, sizeof reply);
}

// Connects to a loopback target; -1 with a SOCKS reply code otherwise.
int ConnectLoopback(const sockaddr_storage& target, socklen_t length, unsigned char* code) {
  const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *code = kReplyFailure;
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) != 0) {
    *code = errno == ECONNREFUSED ? kReplyRefused : kReplyFailure;
    ::close(fd);
    return -1;
  }
  return fd;
}

bool IsLoopbackV4(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

// Copies both ways until both sides are done.
void Relay(int a, int b) {
  bool aOpen = true;
  bool bOpen = true;
  char buffer[16384];
  while (aOpen || bOpen) {
    pollfd p[2] = {{a, static_cast<short>(aOpen ? POLLIN : 0), 0},
                   {b, static_cast<short>(bOpen ? POLLIN : 0), 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0 || !(i == 0 ? aOpen : bOpen)) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::shutdown(to, SHUT_WR);
        (i == 0 ? aOpen : bOpen) = false;
        continue;
      }
      if (!WriteAll(to, buffer, static_cast<std::size_t>(n))) return;
      // a is the client: what it sends goes up, what it receives comes down.
      (i == 0 ? ProcessTraffic().up : ProcessTraffic().down) += static_cast<std::uint64_t>(n);
    }
  }
}

}  // namespace

Socks5Server::~Socks5Server() {
  if (listener_ >= 0) ::close(listener_);
}

bool Socks5Server::listen(int port, std::string* error) {
  listener_ = ListenOnLoopback(port, 64, error);
  return listener_ >= 0;
}

void Socks5Server::serve() {
  AcceptForever(listener_, [this](int client) { serveConnection(client); });
}

void Socks5Server::serveConnection(int client) {
  if (answer_ == Answer::kSilent) {
    // Hold the connection without a word until the client gives up.
    char sink[256];
    while (::recv(client, sink, sizeof sink, 0) > 0) {
    }
    return;
  }
  if (answer_ == Answer::kNotSocks) {
    static constexpr char kHttp[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    WriteAll(client, kHttp, sizeof kHttp - 1);
    return;
  }
  unsigned char head[2];
  if (!ReadExact(client, head, 2) || head[0] != 5) return;
  unsigned char methods[255];
  if (!ReadExact(client, methods, head[1])) return;
  if (answer_ == Answer::kNeedsAuth) {
    const unsigned char reply[2] = {5, 2};
    WriteAll(client, reply, 2);
    return;
  }
  const bool noAuth = std::memchr(methods, 0, head[1]) != nullptr;
  const unsigned char choice[2] = {5, static_cast<unsigned char>(noAuth ? 0x00 : 0xFF)};
  if (!WriteAll(client, choice, 2) || !noAuth) return;

  unsigned char request[4];
  if (!ReadExact(client, request, 4) || request[0] != 5) return;
  sockaddr_storage target{};
  socklen_t length = 0;
  bool allowed = false;
  if (request[3] == 1) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
    v4->sin_family = AF_INET;
    if (!ReadExact(client, reinterpret_cast<unsigned char*>(&v4->sin_addr), 4)) return;
    length = sizeof(sockaddr_in);
    allowed = IsLoopbackV4(v4->sin_addr);
  } else if (request[3] == 4) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
    v6->sin6_family = AF_INET6;
    if (!ReadExact(client, reinterpret_cast<unsigned char*>(&v6->sin6_addr), 16)) return;
    length = sizeof(sockaddr_in6);
    allowed = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  } else if (request[3] == 3) {
    unsigned char size = 0;
    char name[256] = {};
    if (!ReadExact(client, &size, 1) ||
        !ReadExact(client, reinterpret_cast<unsigned char*>(name), size)) {
      return;
    }
    // Names are not resolved: only "localhost" and loopback literals.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
    v4->sin_family = AF_INET;
    length = sizeof(sockaddr_in);
    if (std::strcmp(name, "localhost") == 0) {
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      allowed = true;
    } else if (::inet_pton(AF_INET, name, &v4->sin_addr) == 1) {
      allowed = IsLoopbackV4(v4->sin_addr);
    }
  } else {
    Reply(client, kReplyAddressNotSupported);
    return;
  }
  unsigned char portBytes[2];
  if (!ReadExact(client, portBytes, 2)) return;
  const std::uint16_t port = static_cast<std::uint16_t>((portBytes[0] << 8) | portBytes[1]);
  if (target.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(port);
  }
  if (request[1] != 1) {
    Reply(client, kReplyCommandNotSupported);
    return;
  }
  if (!allowed) {
    Reply(client, kReplyNotAllowed);
    return;
  }
  unsigned char code = kReplyFailure;
  const int upstream = ConnectLoopback(target, length, &code);
  if (upstream < 0) {
    Reply(client, code);
    return;
  }
  Reply(client, kReplySucceeded);
  Relay(client, upstream);
  ::close(upstream);
}

}  // namespace tarnwick::peers
