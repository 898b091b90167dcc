#pragma once

// Closes a file descriptor when it goes out of scope; a negative one (a
// failed open) is left alone.

#include <unistd.h>

namespace tarnwick::platform {

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace tarnwick::platform
