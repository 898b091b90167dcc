#include "platform/write_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/win_error.h"

namespace tarnwick::platform {

WriteStream::~WriteStream() { close(); }

std::uint32_t WriteStream::open(const std::string& path, Start start, unsigned mode) {
  close();
  if (path.empty()) return kErrorPathNotFound;
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (start == Start::kAppend ? O_APPEND : O_TRUNC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastWinError();
  fd_ = fd;
  return kErrorSuccess;
}

std::uint32_t WriteStream::write(std::string_view bytes) {
  if (fd_ < 0) return kErrorInvalidHandle;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastWinError();
    // A write that takes nothing would repeat for ever; no regular file does it.
    if (n == 0) return kErrorGenFailure;
    done += static_cast<std::size_t>(n);
  }
  return kErrorSuccess;
}

std::uint32_t WriteStream::flush() {
  if (fd_ < 0) return kErrorInvalidHandle;
  // Character devices (tests write to /dev/full) cannot be synced; that
  // says nothing about the data.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return LastWinError();
  return kErrorSuccess;
}

std::uint32_t WriteStream::close() {
  if (fd_ < 0) return kErrorSuccess;
  const int fd = fd_;
  fd_ = -1;
  // Not retried on EINTR: the descriptor is gone either way on Linux.
  if (::close(fd) != 0 && errno != EINTR) return LastWinError();
  return kErrorSuccess;
}

std::uint32_t WriteWholeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  WriteStream file;
  if (const auto err = file.open(path, WriteStream::Start::kTruncate, mode)) return err;
  if (const auto err = file.write(bytes)) return err;
  if (const auto err = file.flush()) return err;
  return file.close();
}

std::uint32_t MoveReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? kErrorSuccess : LastWinError();
}

}  // namespace tarnwick::platform
