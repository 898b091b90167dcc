/*
 * Reads the end of a log or a whole size-limited file, and removes, sets aside or measures files
 * by path. System errors leave here as Windows codes through LastWinError, taken before another
 * call can change errno. The two readers differ in strictness: a tail is whatever bytes arrived,
 * while a whole file counts only when every byte fstat announced was read. In both, FdCloser
 * closes the descriptor on every return after a successful open.
 */
#include "platform/file_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/linux/fd_closer.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

FileTail Failed(std::uint32_t error) { return FileTail{false, error, {}}; }

}  // namespace

FileTail ReadFileTail(const std::string& path, std::uint64_t maxBytes) {
  if (path.empty()) return Failed(kErrorPathNotFound);
  // Non-blocking, so that a pipe left where a log should be cannot hang the
  // caller's lane; it then reads as an empty file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Failed(LastWinError());
  FdCloser closer(fd);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return Failed(LastWinError());
  if (S_ISDIR(st.st_mode)) return Failed(kErrorAccessDenied);
  if (!S_ISREG(st.st_mode)) return FileTail{true, 0, {}};

  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t want = size > maxBytes ? maxBytes : size;
  // A window after the file's start is read with the byte before it, which
  // says whether the window starts a line.
  const std::uint64_t before = size > want ? 1 : 0;
  // With 6 bytes and maxBytes 3, want is 3, before is 1 and start is 2.
  const off_t start = static_cast<off_t>(size - want - before);
  std::string text(static_cast<std::size_t>(want + before), '\0');
  std::size_t got = 0;
  // The file may shrink or be truncated meanwhile: what arrived is the text.
  while (got < text.size()) {
    const ssize_t n =
        ::pread(fd, text.data() + got, text.size() - got, start + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(LastWinError());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  bool startsMidLine = false;
  // A file cut below start yields no bytes, and front() needs at least one.
  if (before != 0 && !text.empty()) {
    startsMidLine = text.front() != '\n';
    text.erase(0, 1);
  }
  return FileTail{true, 0, std::move(text), startsMidLine};
}

WholeFile ReadWholeFile(const std::string& path, std::uint64_t maxBytes) {
  WholeFile file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    file.error = LastWinError();
    return file;
  }
  FdCloser closer(fd);
  struct stat st {};
  // Checked before the buffer is allocated, so maxBytes also bounds the memory used; a file of
  // exactly maxBytes passes.
  if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    file.status = WholeFile::Status::kBadSize;
    return file;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // An early end and a read error both leave got short, which the check below reports as
    // kReadFailed.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != bytes.size()) {
    file.status = WholeFile::Status::kReadFailed;
    return file;
  }
  file.status = WholeFile::Status::kOk;
  file.bytes = std::move(bytes);
  return file;
}

void RemoveFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

std::uint32_t RemoveFileReportingError(const std::string& path) {
  if (path.empty()) return kErrorPathNotFound;
  return ::unlink(path.c_str()) == 0 ? kErrorSuccess : LastWinError();
}

// Gives the file a second name by hard link and, for a move, then drops the first, so the content
// is never without a name. On failure aside stays empty.
std::uint32_t KeepBrokenFile(const std::string& path, bool move, std::string* aside) {
  aside->clear();
  if (path.empty()) return kErrorPathNotFound;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "unknown";
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  }
  constexpr int kAttempts = 100;
  for (int attempt = 1;; ++attempt) {
    std::string name = path + ".broken-" + stamp;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    // A link never replaces a file of that name, as a rename would.
    if (::link(path.c_str(), name.c_str()) == 0) {
      if (move && ::unlink(path.c_str()) != 0) {
        // Saved before the new link is taken back, since that unlink may change errno. The file
        // then keeps just its old name.
        const std::uint32_t error = LastWinError();
        ::unlink(name.c_str());
        return error;
      }
      *aside = std::move(name);
      return kErrorSuccess;
    }
    // Only a taken name is worth another try: the second attempt ends in "-2", the last in "-100".
    if (errno != EEXIST || attempt == kAttempts) return LastWinError();
  }
}

FileAttributes QueryFileAttributes(const std::string& path) {
  if (path.empty()) return FileAttributes{false, kErrorPathNotFound, 0, false};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileAttributes{false, LastWinError(), 0, false};
  const bool folder = S_ISDIR(st.st_mode);
  // stat gives folders a size of their own, which is reported as 0.
  return FileAttributes{true, 0, folder ? 0 : static_cast<std::uint64_t>(st.st_size), folder};
}

}  // namespace tarnwick::platform
