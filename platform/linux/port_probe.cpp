#include "platform/port_probe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/linux/fd_closer.h"
#include "platform/system_info.h"

namespace tarnwick::platform {
namespace {

// Waits until `fd` is writable, restarting after signals with what is left of
// the limit. True when it became writable in time.
bool WaitWritable(int fd, int limitMs) {
  // The end time is fixed once, so repeated signals cannot stretch the wait; a negative limit
  // counts as zero.
  const std::int64_t deadline = SteadyMs() + (limitMs > 0 ? limitMs : 0);
  while (true) {
    const std::int64_t left = deadline - SteadyMs();
    pollfd p{fd, POLLOUT, 0};
    // With no time left poll still runs once with a zero timeout, so a connection already made is
    // noticed.
    const int n = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// True only when the connect succeeded; an invalid port, a failed call, a refusal and a timeout
// all give false.
bool ProbePortListening(int port, int limitMs) {
  if (!IsValidPort(port)) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  FdCloser closer(fd);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  // An interrupted connect carries on in the background just like one in progress, so both go on
  // to the wait.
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
    // The port follows the last colon in hexadecimal: a local field of 0100007F:1F90 gives 1F90,
    // which is 8080.
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes->insert(inode);
  }
  return true;
}

constexpr std::uint32_t kTcpListenState = 10;  // TCP_LISTEN

// The same asked of the kernel's socket diagnostics for one address
// `family`: only the listening sockets are walked, where reading
// /proc/net/tcp walks every socket of the system (milliseconds on a busy
// one). False when the kernel gives no answer.
bool DiagListenerInodes(int family, int port, std::set<std::string>* inodes) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  FdCloser closer(fd);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // The request takes a bit mask of states, so state 10 becomes bit 10, or 1024.
  message.request.idiag_states = 1u << kTcpListenState;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return false;
  }
  alignas(nlmsghdr) char buffer[16384];
  while (true) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    const auto size = static_cast<std::size_t>(got);
    // One datagram can carry several messages, so they are walked one after another until fewer
    // bytes than a header remain.
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
      nlmsghdr header;
      std::memcpy(&header, buffer + at, sizeof header);
      // The length must cover its own header and fit in what was received; a length of zero would
      // otherwise keep the loop at the same place forever.
      if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) return false;
      // This message ends the dump, so success is reported here even if no listener matched.
      if (header.nlmsg_type == NLMSG_DONE) return true;
      if (header.nlmsg_type == NLMSG_ERROR) return false;
      if (header.nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        inet_diag_msg socket;
        std::memcpy(&socket, buffer + at + NLMSG_HDRLEN, sizeof socket);
        // The kernel reports the port in network byte order, so it is swapped before comparing.
        if (ntohs(socket.id.idiag_sport) == port) {
          inodes->insert(std::to_string(socket.idiag_inode));
        }
      }
      // Messages start on 4-byte boundaries: a length of 70 moves on by 72.
      at += NLMSG_ALIGN(header.nlmsg_len);
    }
  }
}

}  // namespace

// Gives kUnknown when the question cannot be answered, and kOther when it can but no descriptor of
// the process matches, which includes a port nobody listens on.
ListenerOwnership PortListenerOwnership(int pid, int port) {
  if (pid <= 0 || !IsValidPort(port)) return ListenerOwnership::kUnknown;
  std::set<std::string> inodes;
  bool v4 = DiagListenerInodes(AF_INET, port, &inodes);
  bool v6 = DiagListenerInodes(AF_INET6, port, &inodes);
  // One answering family is enough, as a system may have no IPv6; the slower tables are read when
  // neither answers.
  if (!v4 && !v6) {
    v4 = ListenerInodes("/proc/net/tcp", port, &inodes);
    v6 = ListenerInodes("/proc/net/tcp6", port, &inodes);
  }
  if (!v4 && !v6) return ListenerOwnership::kUnknown;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fdDir.c_str());
  // The descriptors of another user's process may be unreadable, which says nothing about who owns
  // the port.
  if (dir == nullptr) return ListenerOwnership::kUnknown;
  bool owned = false;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64];
    const std::string link = fdDir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Entries that are not links, such as "." and "..", fail in readlink and are passed over.
    if (n <= 0) continue;
    // readlink adds no terminator, so the length comes from n. For socket:[12345], 14 characters,
    // the code below takes 14 - 9 = 5 characters from position 8, giving 12345.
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
