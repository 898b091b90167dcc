#include "platform/tcp_end_watch.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::platform {

TcpEndWatch::TcpEndWatch(std::intptr_t descriptor)
    : handle_(descriptor < 0 ? -1 : ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0)) {}

TcpEndWatch::~TcpEndWatch() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool TcpEndWatch::peerReset() const {
  if (handle_ < 0) return false;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(static_cast<int>(handle_), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
    return false;
  }
  // Our side has not closed (the watch holds it open): an orderly close by
  // the other end leaves the connection waiting for ours (CLOSE_WAIT), a
  // reset ends it at once.
  return info.tcpi_state == TCP_CLOSE;
}

}  // namespace tarnwick::platform
