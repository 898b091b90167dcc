#include "peers/core/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace tarnwick::peers {

int ListenOnLoopback(int port, int backlog, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  // Lets a restarted process bind the port while old connections on it are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

void AcceptForever(int listener, std::function<void(int client)> serve) {
  while (true) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // The 10 ms pause keeps a lasting failure, such as running out of descriptors, from spinning
      // the loop; an interrupted call is retried at once.
      if (errno != EINTR) ::usleep(10000);
      continue;
    }
    // Captures by copy, because the thread outlives this turn of the loop.
    std::thread([serve, client] {
      serve(client);
      ::close(client);
    }).detach();
  }
}

}  // namespace tarnwick::peers
