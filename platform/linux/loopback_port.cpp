#include "platform/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/fd_closer.h"
#include "platform/port_probe.h"
#include "platform/system_info.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

// The port is narrowed to 16 bits, so callers check it with IsValidPort first.
sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits for `events` on `fd` for up to `limitMs`, restarting after signals
// with what is left. True when the socket became ready in time.
bool WaitReady(int fd, short events, int limitMs) {
  // With a limit of 1000 ms and a signal after 300, the next poll gets about 700. A negative limit
  // counts as 0, which polls once without blocking.
  const std::int64_t deadline = SteadyMs() + (limitMs > 0 ? limitMs : 0);
  while (true) {
    const std::int64_t left = deadline - SteadyMs();
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
    // An error or hang-up also counts as ready; the caller's next socket call reports it.
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

bool LoopbackPortBindable(int port) {
  if (!IsValidPort(port)) return false;
  const FdCloser socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Without a socket to test with, the port counts as bindable, so true is no proof that it is
  // free.
  if (socket.get() < 0) return true;
  // Lets the bind succeed over old connections in TIME_WAIT; a listening socket on the port still
  // makes it fail.
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = LoopbackAddress(port);
  return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Returns whatever arrived, even when an error is set, so a caller must look at both. ioMs limits
// each wait, not the whole exchange.
std::string LoopbackExchange(int port, std::string_view request, std::size_t want, int connectMs,
                             int ioMs, std::uint32_t* error) {
  *error = 0;
  std::string received;
  if (!IsValidPort(port)) {
    *error = kErrorInvalidParameter;
    return received;
  }
  const FdCloser socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    *error = LastWinError();
    return received;
  }
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      *error = LastWinError();
      return received;
    }
    if (!WaitReady(socket.get(), POLLOUT, connectMs)) {
      *error = kErrorTimeout;
      return received;
    }
    // Writable only means that the connection attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int result = 0;
    socklen_t length = sizeof result;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &result, &length) != 0 || result != 0) {
      *error = WinErrorFromErrno(result != 0 ? result : errno);
      return received;
    }
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!WaitReady(socket.get(), POLLOUT, ioMs)) {
      *error = kErrorTimeout;
      return received;
    }
    // A send may take part of the data: if 200 of 300 bytes go out, the next round sends the last
    // 100. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
    const ssize_t n =
        ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      *error = LastWinError();
      return received;
    }
    sent += static_cast<std::size_t>(n);
  }
  char buffer[256];
  while (received.size() < want) {
    if (!WaitReady(socket.get(), POLLIN, ioMs)) {
      *error = kErrorTimeout;
      break;
    }
    // Never reads past want: for 300 bytes, the first read takes at most 256 and, if filled, the
    // next at most 44.
    const std::size_t room = std::min(sizeof buffer, want - received.size());
    const ssize_t n = ::recv(socket.get(), buffer, room, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      *error = n == 0 ? kErrorBrokenPipe : LastWinError();
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

}  // namespace tarnwick::platform
