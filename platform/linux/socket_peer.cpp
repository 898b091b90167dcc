/*
 * Asks the kernel for a socket peer's process and user, and marks them known only when a
 * full-sized ucred comes back.
 */
#include "platform/linux/socket_peer.h"

#include <sys/socket.h>

namespace tarnwick::platform {

PeerIdentity SocketPeer(int fd) {
  PeerIdentity peer;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
    peer.known = true;
    peer.processId = static_cast<std::uint32_t>(cred.pid);
    peer.userId = static_cast<std::uint32_t>(cred.uid);
  }
  return peer;
}

}  // namespace tarnwick::platform
