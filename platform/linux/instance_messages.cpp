// The instance endpoint is an AF_UNIX stream socket in the user's 0700
// runtime folder. A sender writes one line and half-closes; the server reads
// the line, hands it on with the sender's credentials (SO_PEERCRED) and
// closes, which tells a sender that waits the message was taken; a message
// the receiver does not take is answered with one refusal byte before the
// close. The line stays queued in the connection until then, even while the
// server's process is stopped.

#include "platform/instance_messages.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/fatal_signal.h"
#include "platform/linux/socket_peer.h"
#include "platform/single_instance.h"
#include "platform/text_util.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

// How long either side waits for the other within one message: a sender
// that stalls must not hold up the next one, and a server that is stuck
// must not hang a start of the runner.
constexpr int kExchangeLimitMs = 2000;

// The server's answer to a message its receiver did not take.
constexpr char kRefusal = 'r';
// The most of a longer message dropped before the connection is closed.
constexpr std::size_t kQueuedRestLimit = 64 * 1024;

bool FillAddress(const std::string& endpoint, sockaddr_un* addr, std::uint32_t* error) {
  *addr = {};
  addr->sun_family = AF_UNIX;
  if (endpoint.empty()) {
    *error = kErrorPathNotFound;
    return false;
  }
  if (endpoint.size() >= sizeof addr->sun_path) {
    *error = kErrorFilenameExcedRange;
    return false;
  }
  std::memcpy(addr->sun_path, endpoint.data(), endpoint.size());
  return true;
}

// Waits for `events` on `fd`; false on time-out or error.
bool WaitFor(int fd, short events, int limitMs) {
  pollfd p{fd, events, 0};
  while (true) {
    const int r = ::poll(&p, 1, limitMs);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// A new socket for `endpoint` with its address; -1 with `error` set when
// either cannot be made.
int NewEndpointSocket(const std::string& endpoint, sockaddr_un* addr, std::uint32_t* error) {
  *error = 0;
  if (!FillAddress(endpoint, addr, error)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) *error = LastWinError();
  return fd;
}

// Reads one line (without its end) of at most kInstanceMessageLimit bytes.
std::string ReadLine(int fd) {
  std::string text;
  char buffer[128];
  while (text.size() < kInstanceMessageLimit) {
    if (!WaitFor(fd, POLLIN, kExchangeLimitMs)) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.find('\n') != std::string::npos) break;
  }
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (text.size() > kInstanceMessageLimit) text.resize(kInstanceMessageLimit);
  return text;
}

// Drops what is left queued of a longer message: a close over unread bytes
// breaks the connection, which is how a sender learns that a server ended
// with its message unread. A sender still writing past the limit gets the
// break.
void DropQueuedRest(int fd) {
  char buffer[4096];
  std::size_t dropped = 0;
  while (dropped < kQueuedRestLimit) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

class UnixInstanceServer final : public InstanceMessageServer {
 public:
  UnixInstanceServer(int listenFd, int stopFd, std::string path, Handler handler)
      : listenFd_(listenFd), stopFd_(stopFd), path_(std::move(path)),
        handler_(std::move(handler)), thread_(StartThread([this] { serve(); })) {}

  ~UnixInstanceServer() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    while (true) {
      pollfd fds[2] = {{stopFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const PeerIdentity sender = SocketPeer(fd);
      const std::string message = ReadLine(fd);
      const bool taken = !handler_ || handler_(message, sender);
      DropQueuedRest(fd);
      if (!taken) {
        [[maybe_unused]] const ssize_t n = ::send(fd, &kRefusal, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      ::close(fd);
    }
  }

  const int listenFd_;
  const int stopFd_;
  const std::string path_;
  const Handler handler_;
  std::thread thread_;
};

class UnixInstanceClient final : public InstanceMessageClient {
 public:
  explicit UnixInstanceClient(int fd) : fd_(fd), server_(SocketPeer(fd)) {}
  ~UnixInstanceClient() override { ::close(fd_); }

  PeerIdentity server() const override { return server_; }

  std::uint32_t send(std::string_view message) override {
    if (const std::uint32_t error = post(message); error != 0) return error;
    // The server closes once it has taken the message, and answers first
    // when it refuses it. A connection that breaks instead (a server whose
    // process ended with the message unread) took nothing.
    bool refused = false;
    char sink[64];
    while (WaitFor(fd_, POLLIN, kExchangeLimitMs)) {
      const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastWinError();
      if (n == 0) return refused ? kErrorConnectionRefused : 0;
      refused = true;
    }
    return kErrorTimeout;
  }

  std::uint32_t post(std::string_view message) override {
    if (used_) return kErrorInvalidHandle;
    used_ = true;
    std::string line(message);
    line += '\n';
    std::size_t sent = 0;
    while (sent < line.size()) {
      if (!WaitFor(fd_, POLLOUT, kExchangeLimitMs)) return kErrorTimeout;
      const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? LastWinError() : kErrorBrokenPipe;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd_, SHUT_WR);
    return 0;
  }

 private:
  const int fd_;
  const PeerIdentity server_;
  bool used_ = false;
};

}  // namespace

std::string InstanceMessageEndpoint(std::string_view name) {
  const std::string dir = InstanceRuntimeDir();
  if (dir.empty() || name.empty()) return {};
  return JoinPath(dir, std::string(name) + ".sock");
}

std::uint32_t ProcessUserId() { return static_cast<std::uint32_t>(::getuid()); }

std::unique_ptr<InstanceMessageServer> InstanceMessageServer::Start(std::string_view name,
                                                                    Handler handler,
                                                                    std::uint32_t* error) {
  const std::string endpoint = InstanceMessageEndpoint(name);
  sockaddr_un addr;
  const int fd = NewEndpointSocket(endpoint, &addr, error);
  if (fd < 0) return nullptr;
  // Whoever holds the instance lock owns the endpoint; what is there now is
  // left over from a run that ended without cleaning up.
  ::unlink(endpoint.c_str());
  const mode_t previousMask = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(previousMask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    *error = LastWinError();
    ::close(fd);
    return nullptr;
  }
  const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    *error = LastWinError();
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<UnixInstanceServer>(fd, stopFd, endpoint, std::move(handler));
}

std::unique_ptr<InstanceMessageClient> InstanceMessageClient::Connect(std::string_view name,
                                                                      std::uint32_t* error) {
  const std::string endpoint = InstanceMessageEndpoint(name);
  sockaddr_un addr;
  const int fd = NewEndpointSocket(endpoint, &addr, error);
  if (fd < 0) return nullptr;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    // A socket file without a listener: nobody serves the endpoint.
    *error = err == ECONNREFUSED || err == ENOENT ? kErrorFileNotFound : WinErrorFromErrno(err);
    return nullptr;
  }
  return std::make_unique<UnixInstanceClient>(fd);
}

std::uint32_t SendInstanceMessage(std::string_view name, std::string_view message) {
  std::uint32_t error = 0;
  const std::unique_ptr<InstanceMessageClient> client = InstanceMessageClient::Connect(name, &error);
  return client == nullptr ? error : client->send(message);
}

}  // namespace tarnwick::platform
