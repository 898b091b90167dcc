#pragma once

// A local stream endpoint whose owner does not serve it: bound, and, when
// asked, listening, so that connections wait in its backlog as they do for
// a process that is stopped; without listening it is the endpoint a crashed
// run left behind. Closed when the object goes away.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tarnwick::testing {

class IdleEndpoint {
 public:
  IdleEndpoint(const std::string& path, bool listening) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    if (listening) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
  }
  ~IdleEndpoint() { ::close(fd_); }
  IdleEndpoint(const IdleEndpoint&) = delete;
  IdleEndpoint& operator=(const IdleEndpoint&) = delete;

  // Serves at last: takes the first waiting connection and reads `size`
  // bytes from it (fewer when it ends first).
  std::string takeWaiting(std::size_t size) {
    const int fd = ::accept(fd_, nullptr, nullptr);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    std::string bytes(size, '\0');
    const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_WAITALL);
    ::close(fd);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }

 private:
  const int fd_;
};

}  // namespace tarnwick::testing
