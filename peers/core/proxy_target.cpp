/*
 * Decides whether a target may be reached and opens a TCP connection to it. ConnectTarget connects
 * loopback hosts without a name lookup, refuses the others unless the policy allows any address,
 * and then tries the resolver's addresses in turn. A returned socket belongs to the caller, who
 * must close it.
 */
#include "peers/core/proxy_target.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "peers/core/socket_io.h"

namespace tarnwick::peers {
namespace {

// Connects to one address; -1 with the failure otherwise.
int ConnectAddress(const sockaddr* address, socklen_t length, ConnectFailure* failure) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *failure = ConnectFailure::kFailed;
    return -1;
  }
  int result;
  do {
    result = ::connect(fd, address, length);
  } while (result != 0 && errno == EINTR);
  // The reason is taken from errno before close(), which could overwrite it.
  if (result != 0) {
    *failure = errno == ECONNREFUSED ? ConnectFailure::kRefused : ConnectFailure::kFailed;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Expects a host that passed IsLoopbackHost. What is neither "localhost" nor an IPv4 literal must
// then be ::1, so the IPv6 parse needs no check.
int ConnectLoopback(const std::string& host, std::uint16_t port, ConnectFailure* failure) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  if (LowerAscii(host) == "localhost") {
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ConnectAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, failure);
  }
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    return ConnectAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, failure);
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  ::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr);
  return ConnectAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, failure);
}

int ConnectAnywhere(const std::string& host, std::uint16_t port, ConnectFailure* failure) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    *failure = ConnectFailure::kFailed;
    return -1;
  }
  int fd = -1;
  *failure = ConnectFailure::kFailed;
  // Stops at the first address that connects; if none does, `failure` keeps the reason of the last
  // attempt.
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ConnectAddress(a->ai_addr, a->ai_addrlen, failure);
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  if (LowerAscii(host) == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

int ConnectTarget(const std::string& host, std::uint16_t port, const ForwardPolicy& policy,
                  ConnectFailure* failure) {
  // A name with a NUL in it would be looked up as a shorter one.
  if (host.empty() || host.find('\0') != std::string::npos) {
    *failure = ConnectFailure::kNotAllowed;
    return -1;
  }
  // Comes before the policy check, so loopback targets work under either policy and skip the
  // resolver.
  if (IsLoopbackHost(host)) return ConnectLoopback(host, port, failure);
  if (!policy.anyAddress) {
    *failure = ConnectFailure::kNotAllowed;
    return -1;
  }
  return ConnectAnywhere(host, port, failure);
}

}  // namespace tarnwick::peers
