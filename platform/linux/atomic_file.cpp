/*
 * Replaces a file by writing the new bytes to a temporary file beside it and renaming that over
 * the target, so a reader finds either the old contents or the new. The public functions differ in
 * how the temporary name is chosen, and each then hands the open descriptor to FinishReplace. With
 * flush set, the data is synced before the rename and the folder after it. The folder sync runs at
 * once, or waits in the FolderSyncBatch that is current on the calling thread until its sync() or
 * destructor.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/fatal_signal.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

// Attempts at finding an unused unique temporary name.
constexpr int kUniqueAttempts = 16;

// Shared by all threads, so two writes to one path in this process get different names; the
// process id in the name separates running processes.
std::atomic<unsigned> uniqueCounter{0};
std::atomic<std::uint64_t> durableWrites{0};

// For "/x/a" in process 42 the first unique name is "/x/a.42.1.tmp", while the plain form is
// "/x/a.tmp" each time.
std::string TempPathFor(const std::string& path, TempName temp) {
  if (temp == TempName::kTmpSuffix) return path + ".tmp";
  return path + "." + std::to_string(::getpid()) + "." + std::to_string(++uniqueCounter) + ".tmp";
}

// O_EXCL makes an existing name fail with EEXIST, even when it is a dangling symbolic link, so the
// bytes go only into a file created here.
int OpenFresh(const std::string& tempPath, unsigned mode) {
  return ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode));
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A write of zero bytes sets no errno, and the caller reads errno to report the failure.
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  ::fsync(dirFd);
  ::close(dirFd);
}

// Kept per thread: a batch gathers only the folders of writes made on the thread that created it.
thread_local FolderSyncBatch* currentBatch = nullptr;

}  // namespace

std::uint64_t DurableWritesSoFar() { return durableWrites.load(std::memory_order_relaxed); }

void FolderSyncBatch::syncOrDefer(const std::string& folder) {
  FolderSyncBatch* batch = currentBatch;
  if (batch == nullptr) {
    SyncFolder(folder);
    return;
  }
  auto& folders = batch->folders_;
  // Each folder is kept once, so ten files written to one folder cost a single folder sync.
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

// Batches nest: the inner one takes over and remembers the outer, so they must be destroyed in
// reverse order on the thread that made them.
FolderSyncBatch::FolderSyncBatch() : outer_(currentBatch) { currentBatch = this; }

FolderSyncBatch::~FolderSyncBatch() {
  // An inner batch syncs its own folders here; they are not passed on to the outer one.
  sync();
  currentBatch = outer_;
}

void FolderSyncBatch::sync() {
  // The folders are synced side by side: each sync waits on the disk, and
  // the writes of a batch wait for the last of them only.
  std::vector<std::thread> helpers;
  // Starts at 1 because the calling thread syncs the first folder itself: three folders need two
  // helpers.
  for (std::size_t i = 1; i < folders_.size(); ++i) {
    try {
      helpers.push_back(StartThread([folder = folders_[i]] { SyncFolder(folder); }));
    } catch (const std::system_error&) {
      // When no thread can be started, the folder is synced here instead, so it is still covered.
      SyncFolder(folders_[i]);
    }
  }
  if (!folders_.empty()) SyncFolder(folders_.front());
  // A std::thread destroyed while joinable ends the program, so every helper is joined before the
  // vector goes away.
  for (std::thread& helper : helpers) helper.join();
  folders_.clear();
}

// Forgets the gathered folders without syncing them, which leaves the destructor nothing to sync.
void FolderSyncBatch::leave() { folders_.clear(); }

namespace {

// "/x/a" gives "/x", "/a" gives "/", and a bare "a" gives ".".
void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  FolderSyncBatch::syncOrDefer(
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash)));
}

}  // namespace

namespace {

// Writes `bytes` through the open temporary file `fd` and moves it over
// `path`; removes the temporary file on any failure.
OpResult FinishReplace(int fd, const std::string& tempPath, const std::string& path,
                       std::span<const std::string_view> pieces, bool flush, FolderSync folder) {
  // The error comes in by value, so the close and unlink here cannot overwrite the errno being
  // reported.
  const auto fail = [&](const char* op, int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(tempPath.c_str());
    return OpResult::Failure(op, WinErrorFromErrno(error));
  };

  for (const std::string_view bytes : pieces) {
    if (!WriteAll(fd, bytes)) return fail("write", errno);
  }
  if (flush) {
    durableWrites.fetch_add(1, std::memory_order_relaxed);
    // Must come before the rename; otherwise a power loss could leave the target's name on data
    // that had not reached the disk.
    if (::fsync(fd) != 0) return fail("flush", errno);
  }
  const int closed = ::close(fd);
  // Linux releases the descriptor even when close reports an error, so fail must not close it
  // again: the number may already belong to another thread's file. For the same reason EINTR is
  // not treated as a failure.
  fd = -1;
  if (closed != 0 && errno != EINTR) return fail("close", errno);
  if (::rename(tempPath.c_str(), path.c_str()) != 0) return fail("rename", errno);
  if (flush && folder == FolderSync::kSync) SyncFolderOf(path);
  return OpResult::Success();
}

OpResult ReplaceThroughNamed(const std::string& path, std::span<const std::string_view> pieces,
                             const std::function<std::string()>& nextTempPath, int attempts,
                             unsigned mode, bool flush, FolderSync folder) {
  if (path.empty()) return OpResult::Failure("create", kErrorPathNotFound);
  std::string tempPath;
  int fd = -1;
  // With zero attempts the loop does not run, and this keeps an unrelated older errno from being
  // reported.
  errno = EEXIST;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    tempPath = nextTempPath();
    fd = OpenFresh(tempPath, mode);
    // Only a taken name is worth another try; an error such as a missing folder would come back
    // for the next name too.
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return OpResult::Failure("create", LastWinError());
  return FinishReplace(fd, tempPath, path, pieces, flush, folder);
}

}  // namespace

OpResult WriteFileAtomicNamed(const std::string& path, std::string_view bytes,
                              const std::function<std::string()>& nextTempPath, int attempts,
                              unsigned mode, bool flush) {
  return ReplaceThroughNamed(path, {&bytes, 1}, nextTempPath, attempts, mode, flush,
                             FolderSync::kSync);
}

OpResult WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode, bool flush,
                         TempName temp, FolderSync folder) {
  return WriteFileAtomic(path, std::span<const std::string_view>(&bytes, 1), mode, flush, temp,
                         folder);
}

OpResult WriteFileAtomic(const std::string& path, std::span<const std::string_view> pieces,
                         unsigned mode, bool flush, TempName temp, FolderSync folder) {
  // Checked before a name is built: an empty path would otherwise turn into ".tmp" in the working
  // directory, and the unlink below would remove that file.
  if (path.empty()) return OpResult::Failure("create", kErrorPathNotFound);
  if (temp == TempName::kUnique) {
    return ReplaceThroughNamed(
        path, pieces, [&path] { return TempPathFor(path, TempName::kUnique); }, kUniqueAttempts,
        mode, flush, folder);
  }
  const std::string tempPath = TempPathFor(path, temp);
  // A temporary file left by a crash is replaced by a new one, so its old
  // permissions and links never carry over to the target.
  ::unlink(tempPath.c_str());
  // There is no second try with the fixed name: if it has reappeared since the unlink, the write
  // fails at "create".
  const int fd = OpenFresh(tempPath, mode);
  if (fd < 0) return OpResult::Failure("create", LastWinError());
  return FinishReplace(fd, tempPath, path, pieces, flush, folder);
}

}  // namespace tarnwick::platform
