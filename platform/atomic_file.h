#pragma once

// Replace-writes: a file is written to a temporary file in the same folder
// and moved over its target in one rename, so readers see either the old or
// the new content, never a half-written file.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/op_result.h"

namespace tarnwick::platform {

enum class TempName {
  kTmpSuffix,  // the target's name + ".tmp" (a stale one from a crash is replaced)
  kUnique,     // the target's name + "." + process id + "." + counter + ".tmp", never reused
};

// Whether a flushed replace-write also syncs the folder of its target.
enum class FolderSync {
  kSync,
  // The file is flushed before the rename, but the rename may be lost to a
  // power cut: for files written afresh before every use.
  kLeave,
};

// Writes `bytes` to `path` with replace semantics.
//
// The temporary file is created fresh (never through a symlink) with
// permissions `mode` (less the process umask), written completely, flushed to
// disk with fsync when `flush` is set, closed and renamed over `path`; with
// `flush` the folder is synced too, so the rename itself survives a power cut.
// On any failure the temporary file is removed and the target is untouched.
//
// Failing steps (OpResult::op): "create", "write", "flush", "close", "rename";
// OpResult::err is the Windows error number. A failed folder sync after a
// successful rename is not a failure: the new content is already in place.
OpResult WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode = 0600,
                         bool flush = true, TempName temp = TempName::kTmpSuffix,
                         FolderSync folder = FolderSync::kSync);

// The same with the content given in pieces, written one after the other.
OpResult WriteFileAtomic(const std::string& path, std::span<const std::string_view> pieces,
                         unsigned mode = 0600, bool flush = true,
                         TempName temp = TempName::kTmpSuffix, FolderSync folder = FolderSync::kSync);

// The same with temporary names of the caller's making: `nextTempPath` gives
// a new name (in the target's folder) before each attempt, and a name that is
// taken already is passed over for the next, up to `attempts` names. When
// every one was taken the write fails at "create".
OpResult WriteFileAtomicNamed(const std::string& path, std::string_view bytes,
                              const std::function<std::string()>& nextTempPath, int attempts,
                              unsigned mode = 0600, bool flush = true);

// How many times this process has flushed a file's content to disk so far
// (flushed replace-writes, on any thread): its durable writes, for tests and
// benchmarks that count them.
std::uint64_t DurableWritesSoFar();

// Groups the folder syncs of flushed replace-writes made on this thread
// while it lives: each file is still flushed before its rename, but the
// folders are synced only at sync() (or at the end of the batch), each one
// once, however many files were moved into it. A batch lets several
// durable writes share the cost of making their renames durable where no
// rename has to be on disk before the next write starts; sync() marks the
// points where one has to. Batches nest; an inner one syncs its own folders.
class FolderSyncBatch {
 public:
  FolderSyncBatch();
  ~FolderSyncBatch();
  FolderSyncBatch(const FolderSyncBatch&) = delete;
  FolderSyncBatch& operator=(const FolderSyncBatch&) = delete;

  // Syncs every folder written into since the batch began or last synced.
  void sync();
  // Lets those folders go unsynced: the renames so far may be lost to a
  // power cut, which then leaves the files before them, each one whole.
  void leave();

  // Syncs `folder` now, or at the sync of the batch open on this thread.
  static void syncOrDefer(const std::string& folder);

 private:
  FolderSyncBatch* outer_;
  std::vector<std::string> folders_;
};

}  // namespace tarnwick::platform
