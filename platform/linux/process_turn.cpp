#include "platform/process_turn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/system_info.h"
#include "platform/win_error.h"

namespace tarnwick::platform {

ProcessTurn::ProcessTurn(const std::string& path, int limitMs) {
  // Close-on-exec: a child (the proxy core) must never hold the turn.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = LastWinError();
    return;
  }
  // An open-file-description lock: one per opening, so threads of this
  // process wait for each other too. With a limit it is asked again every
  // few milliseconds until the limit, as a blocking request cannot be given
  // one; without, the request blocks.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool limited = limitMs >= 0;
  const std::int64_t deadline = SteadyMs() + limitMs;
  while (::fcntl(fd, limited ? F_OFD_SETLK : F_OFD_SETLKW, &lock) != 0) {
    if (errno == EINTR) continue;
    if (!limited || (errno != EAGAIN && errno != EACCES)) {
      error_ = LastWinError();
      ::close(fd);
      return;
    }
    if (SteadyMs() >= deadline) {
      error_ = kErrorTimeout;
      ::close(fd);
      return;
    }
    timespec pause{0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  fd_ = fd;
}

ProcessTurn::~ProcessTurn() {
  if (fd_ >= 0) ::close(fd_);  // closing the description lets the lock go
}

}  // namespace tarnwick::platform
