/*
 * Exercises stream connections against AF_UNIX sockets bound under a temporary folder, with the
 * test process playing both ends. BindAt builds the server side from raw socket calls, the fixture
 * supplies one path for both sides, and ConnectLocalStream makes the client side under test. A
 * server has to be listening before the connect, but need not accept for it to succeed.
 */
#include "platform/local_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win_error.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

// A bound AF_UNIX socket at `path`, listening or not.
int BindAt(const std::string& path, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than sun_path, since nothing checks it here; the zeroed address
  // supplies the terminator.
  std::memcpy(addr.sun_path, path.data(), path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

class LocalStreamTest : public testing::TempHomeTest {
 protected:
  std::string path() const { return tempHome_.root() + "/s.sock"; }
};

TEST_F(LocalStreamTest, EndpointsNobodyServesAreNotFound) {
  EXPECT_EQ(ConnectLocalStream(path()).error, kErrorFileNotFound);
  // Connecting here is refused rather than failing on a missing file, and ConnectError maps that
  // to the same code.
  const int fd = BindAt(path(), false);  // a socket file left without a listener
  EXPECT_EQ(ConnectLocalStream(path()).error, kErrorFileNotFound);
  ::close(fd);
  // 120 characters exceed the 108 bytes of sun_path by themselves, so the length check rejects
  // this whatever the root's length.
  EXPECT_EQ(ConnectLocalStream(tempHome_.root() + "/" + std::string(120, 'x')).error,
            kErrorFilenameExcedRange);
  EXPECT_EQ(LocalStreamEndpoint("Tarnwick-helper"), "/run/Tarnwick-helper.sock");
}

TEST_F(LocalStreamTest, PeerIdentityAndCancelFromAnotherThread) {
  const int listener = BindAt(path(), true);
  LocalStreamOpen open = ConnectLocalStream(path());
  ASSERT_EQ(open.error, 0u);
  const PeerIdentity peer = open.connection->peer();
  EXPECT_TRUE(peer.known);
  EXPECT_EQ(peer.processId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(peer.userId, static_cast<std::uint32_t>(::getuid()));

  // The captured copy shares ownership of the connection. The sleep lets read block first, but a
  // cancel that came earlier would give the same result.
  std::thread canceller([c = open.connection] {
    std::this_thread::sleep_for(50ms);
    c->cancel();
  });
  char buffer[16];
  std::size_t got = 0;
  EXPECT_EQ(open.connection->read(buffer, sizeof buffer, &got), kErrorOperationAborted);
  canceller.join();
  std::size_t written = 0;
  EXPECT_EQ(open.connection->write("x", &written), kErrorOperationAborted);  // stays cancelled
  ::close(listener);
}

TEST_F(LocalStreamTest, ServerGoneIsBrokenPipe) {
  const int listener = BindAt(path(), true);
  LocalStreamOpen open = ConnectLocalStream(path());
  ASSERT_EQ(open.error, 0u);
  // Closing the accepted end makes the client's recv return 0, which read reports as a broken
  // pipe.
  const int server = ::accept(listener, nullptr, nullptr);
  ::close(server);
  char buffer[16];
  std::size_t got = 0;
  EXPECT_EQ(open.connection->read(buffer, sizeof buffer, &got), kErrorBrokenPipe);
  ::close(listener);
}

}  // namespace
}  // namespace tarnwick::platform
