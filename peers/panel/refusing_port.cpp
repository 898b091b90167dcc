/*
 * Reserves a loopback port with one socket held from constructor to destructor; a failure on the
 * way leaves the port at 0, which httpUrl() still formats.
 */
#include "peers/panel/refusing_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::peers {

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel pick a free port, so getsockname must follow to learn which
  // one it was.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    return;
  }
  // Bound, never listening: the kernel answers every attempt with a reset.
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

QString RefusingPort::httpUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

}  // namespace tarnwick::peers
