/*
 * Tests the port probe and the ownership lookup against real sockets that this process opens on
 * loopback. LoopbackSocket holds a port for as long as it lives, either listening or merely bound,
 * so the tests get a known open or refusing port without fixing a number.
 */
#include "platform/port_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/system_info.h"

namespace tarnwick::platform {
namespace {

// A TCP socket bound to 127.0.0.1 on a port of the system's choosing,
// listening or not.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listen) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port field is still zero, so the system picks a free port, which getsockname then reads
    // back.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    if (listen) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
  }
  ~LoopbackSocket() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(PortProbeTest, ListeningPortAnswers) {
  LoopbackSocket server(/*listen=*/true);
  EXPECT_TRUE(ProbePortListening(server.port(), 1000));
  // No accept is needed, since the kernel completes connections for a listening socket. With a
  // limit of 0 the probe cannot wait, so the loopback handshake must already be done when it
  // polls.
  EXPECT_TRUE(ProbePortListening(server.port(), 0));
}

TEST(PortProbeTest, RefusedPortIsNotListeningAndReturnsPromptly) {
  // Bound but not listening: the port is ours and connects to it are refused.
  LoopbackSocket closed(/*listen=*/false);
  const std::int64_t start = SteadyMs();
  EXPECT_FALSE(ProbePortListening(closed.port(), 2000));
  // Finishing well below the 2000 ms limit shows that the refusal itself ended the wait.
  EXPECT_LT(SteadyMs() - start, 1000);
}

TEST(PortProbeTest, ListenerOwnershipNamesTheProcessHoldingTheListener) {
  LoopbackSocket server(/*listen=*/true);
  EXPECT_EQ(PortListenerOwnership(::getpid(), server.port()), ListenerOwnership::kOwned);
  // The parent does not hold this socket, and its descriptors must be readable to get kOther
  // instead of kUnknown.
  EXPECT_EQ(PortListenerOwnership(::getppid(), server.port()), ListenerOwnership::kOther);
  // Bound without listening: nobody's listener.
  LoopbackSocket closed(/*listen=*/false);
  EXPECT_EQ(PortListenerOwnership(::getpid(), closed.port()), ListenerOwnership::kOther);

  // A listener on every IPv6 address (where the system has IPv6).
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (v6 >= 0) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    if (::bind(v6, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(v6, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        ::listen(v6, 4) == 0) {
      // This listener is found through the IPv6 query, as the IPv4 one does not report it.
      EXPECT_EQ(PortListenerOwnership(::getpid(), ntohs(address.sin6_port)),
                ListenerOwnership::kOwned);
    }
    ::close(v6);
  }
  // Process id 0 is turned down before any lookup, even though the port has a listener.
  EXPECT_EQ(PortListenerOwnership(0, server.port()), ListenerOwnership::kUnknown);
}

TEST(PortProbeTest, InvalidPortsAreRefused) {
  // 0 and 65536 lie just outside the valid range; 1 and 65535 below are its ends.
  for (int port : {0, -1, 65536, 100000}) {
    EXPECT_FALSE(IsValidPort(port)) << port;
    EXPECT_FALSE(ProbePortListening(port, 100)) << port;
  }
  EXPECT_TRUE(IsValidPort(1));
  EXPECT_TRUE(IsValidPort(65535));
}

}  // namespace
}  // namespace tarnwick::platform
