// Local stream endpoints are AF_UNIX stream sockets. Cancellation is an
// eventfd polled beside the socket: once signalled it stays readable, so
// every pending and later read or write on that connection ends with
// kErrorOperationAborted, whichever thread signalled it.

#include "platform/local_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/linux/socket_peer.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

// How long a wait for a busy endpoint sleeps before the next connect; the
// socket API has no way to wait for room in a listener's queue.
constexpr int kBusyPollMs = 50;

std::uint32_t ConnectError(int err) {
  switch (err) {
    case ECONNREFUSED:
      // A socket file without a listener: nothing serves the endpoint, the
      // same as a pipe that does not exist.
      return kErrorFileNotFound;
    default:
      return WinErrorFromErrno(err);
  }
}

class UnixStreamConnection final : public LocalStreamConnection {
 public:
  UnixStreamConnection(int fd, int cancelFd, PeerIdentity peer)
      : fd_(fd), cancelFd_(cancelFd), peer_(peer) {}

  ~UnixStreamConnection() override {
    ::close(fd_);
    ::close(cancelFd_);
  }

  PeerIdentity peer() const override { return peer_; }

  std::uint32_t write(std::string_view data, std::size_t* written) override {
    *written = 0;
    while (true) {
      if (const std::uint32_t e = waitFor(POLLOUT); e != 0) return e;
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        *written = static_cast<std::size_t>(n);
        return n > 0 || data.empty() ? 0 : kErrorBrokenPipe;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return LastWinError();
    }
  }

  std::uint32_t read(char* buffer, std::size_t capacity, std::size_t* got) override {
    *got = 0;
    while (true) {
      if (const std::uint32_t e = waitFor(POLLIN); e != 0) return e;
      const ssize_t n = ::recv(fd_, buffer, capacity, 0);
      if (n > 0) {
        *got = static_cast<std::size_t>(n);
        return 0;
      }
      if (n == 0) return kErrorBrokenPipe;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return LastWinError();
    }
  }

  void cancel() override {
    const std::uint64_t one = 1;
    // The counter cannot overflow from repeated cancels in practice, and a
    // failed write leaves it readable anyway.
    [[maybe_unused]] const ssize_t n = ::write(cancelFd_, &one, sizeof one);
  }

 private:
  // Waits until the socket is ready for `events` (or in error, which the
  // following call reports) or the connection was cancelled.
  std::uint32_t waitFor(short events) {
    while (true) {
      pollfd fds[2] = {{cancelFd_, POLLIN, 0}, {fd_, events, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return LastWinError();
      }
      if (fds[0].revents != 0) return kErrorOperationAborted;
      if (fds[1].revents != 0) return 0;
    }
  }

  const int fd_;
  const int cancelFd_;
  const PeerIdentity peer_;
};

}  // namespace

LocalStreamOpen ConnectLocalStream(const std::string& endpoint) {
  LocalStreamOpen result;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (endpoint.empty() || endpoint.size() >= sizeof addr.sun_path ||
      endpoint.find('\0') != std::string::npos) {
    result.error = endpoint.empty() ? kErrorFileNotFound : kErrorFilenameExcedRange;
    return result;
  }
  std::memcpy(addr.sun_path, endpoint.data(), endpoint.size());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    result.error = LastWinError();
    return result;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    result.error = ConnectError(errno);
    ::close(fd);
    return result;
  }

  const PeerIdentity peer = SocketPeer(fd);

  const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancelFd < 0) {
    result.error = LastWinError();
    ::close(fd);
    return result;
  }
  result.connection = std::make_shared<UnixStreamConnection>(fd, cancelFd, peer);
  return result;
}

void WaitLocalStream(const std::string& /*endpoint*/, int timeoutMs) {
  const int ms = std::clamp(timeoutMs, 0, kBusyPollMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string LocalStreamEndpoint(std::string_view stem) {
  return "/run/" + std::string(stem) + ".sock";
}

}  // namespace tarnwick::platform
