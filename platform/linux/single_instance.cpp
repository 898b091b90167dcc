/*
 * Lets one process at a time hold a name, by a write lock on a file in a folder private to the
 * user. AcquireInstanceLock takes the lock and ProbeInstanceLock only asks about it. The lock
 * alone counts: a file left behind means nothing.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/folders.h"
#include "platform/text_util.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

std::string LockPath(std::string_view name) {
  const std::string dir = InstanceRuntimeDir();
  if (dir.empty() || name.empty()) return {};
  return JoinPath(dir, std::string(name) + ".lock");
}

// Length 0 reaches to the end of the file however long it is, so an empty file can be locked.
flock WholeFileWriteLock() {
  flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

}  // namespace

std::string InstanceRuntimeDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  // An unset, empty or relative value falls through to the local folder.
  if (runtime != nullptr && runtime[0] == '/') {
    dir = JoinPath(runtime, kProductFolderName);
  } else {
    const std::string local = ProductLocalDir();
    if (local.empty()) return {};
    dir = JoinPath(local, "run");
  }
  if (!EnsureDir(dir, 0700).ok) return {};
  return dir;
}

InstanceLock AcquireInstanceLock(std::string_view name, std::uint32_t* error) {
  *error = 0;
  const std::string path = LockPath(name);
  if (path.empty()) {
    *error = kErrorPathNotFound;
    return InstanceLock::kFailed;
  }
  // Close-on-exec: a child (the proxy core) must never keep the lock alive.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = LastWinError();
    return InstanceLock::kFailed;
  }
  flock lock = WholeFileWriteLock();
  // The lock belongs to this open of the file, so a second open conflicts even within one process.
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
    // Deliberately never closed: the process end releases the lock.
    return InstanceLock::kAcquired;
  }
  const int err = errno;
  ::close(fd);
  if (err == EAGAIN || err == EACCES) return InstanceLock::kHeldElsewhere;
  *error = WinErrorFromErrno(err);
  return InstanceLock::kFailed;
}

// Gives 0 for free, 1 for held, 2 for access denied and 3 when it cannot tell.
int ProbeInstanceLock(std::string_view name) {
  const std::string path = LockPath(name);
  if (path.empty()) return 3;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    return errno == EACCES ? 2 : 3;
  }
  flock lock = WholeFileWriteLock();
  const int rc = ::fcntl(fd, F_OFD_GETLK, &lock);
  ::close(fd);
  if (rc != 0) return 3;
  // The kernel sets F_UNLCK when the lock could have been placed.
  return lock.l_type == F_UNLCK ? 0 : 1;
}

}  // namespace tarnwick::platform
