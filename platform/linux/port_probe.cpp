#include "platform/port_probe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/system_info.h"

namespace tarnwick::platform {
namespace {

class SocketCloser {
 public:
  explicit SocketCloser(int fd) : fd_(fd) {}
  ~SocketCloser() { ::close(fd_); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  int fd_;
};

// Waits until `fd` is writable, restarting after signals with what is left of
// the limit. True when it became writable in time.
bool WaitWritable(int fd, int limitMs) {
  const std::int64_t deadline = SteadyMs() + (limitMs > 0 ? limitMs : 0);
  while (true) {
    const std::int64_t left = deadline - SteadyMs();
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool ProbePortListening(int port, int limitMs) {
  if (!IsValidPort(port)) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  SocketCloser closer(fd);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (!WaitWritable(fd, limitMs)) return false;
  // A refused connect also wakes poll as writable (with POLLERR); only a
  // clear socket error means the connection was made.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

namespace {

constexpr const char* kListenState = "0A";

// Adds the inodes of the sockets in a /proc/net/tcp-style table that listen
// on `port`. False when the table cannot be read.
bool ListenerInodes(const char* table, int port, std::set<std::string>* inodes) {
  std::ifstream in(table);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    const std::size_t colon = local.rfind(':');
    if (state != kListenState || colon == std::string::npos) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes->insert(inode);
  }
  return true;
}

}  // namespace

ListenerOwnership PortListenerOwnership(int pid, int port) {
  if (pid <= 0 || !IsValidPort(port)) return ListenerOwnership::kUnknown;
  std::set<std::string> inodes;
  const bool v4 = ListenerInodes("/proc/net/tcp", port, &inodes);
  const bool v6 = ListenerInodes("/proc/net/tcp6", port, &inodes);
  if (!v4 && !v6) return ListenerOwnership::kUnknown;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fdDir.c_str());
  if (dir == nullptr) return ListenerOwnership::kUnknown;
  bool owned = false;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64];
    const std::string link = fdDir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string text(target, static_cast<std::size_t>(n));
    // "socket:[<inode>]"
    if (text.rfind("socket:[", 0) == 0 && text.back() == ']' &&
        inodes.count(text.substr(8, text.size() - 9)) != 0) {
      owned = true;
      break;
    }
  }
  ::closedir(dir);
  return owned ? ListenerOwnership::kOwned : ListenerOwnership::kOther;
}

}  // namespace tarnwick::platform
