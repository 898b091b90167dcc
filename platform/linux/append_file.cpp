/*
 * Appends bytes to a file through one descriptor owned by the object; opening again and
 * destruction both go through close(), so a descriptor is not leaked.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarnwick::platform {

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::string& path, unsigned mode) {
  close();
  if (path.empty()) return false;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  struct stat st {};
  // When fstat fails the open still succeeds, with a starting size of 0.
  sizeAtOpen_ = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  fd_ = fd;
  return true;
}

// Returns the bytes taken: if 4 of 10 go through before an error, the result is 4.
std::size_t AppendFile::write(std::string_view bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  sizeAtOpen_ = 0;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace tarnwick::platform
