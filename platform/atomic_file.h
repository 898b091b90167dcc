#pragma once

// Replace-writes: a file is written to a temporary file in the same folder
// and moved over its target in one rename, so readers see either the old or
// the new content, never a half-written file.

#include <functional>
#include <string>
#include <string_view>

#include "platform/op_result.h"

namespace tarnwick::platform {

enum class TempName {
  kTmpSuffix,  // the target's name + ".tmp" (a stale one from a crash is replaced)
  kUnique,     // the target's name + "." + process id + "." + counter + ".tmp", never reused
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
                         bool flush = true, TempName temp = TempName::kTmpSuffix);

// The same with temporary names of the caller's making: `nextTempPath` gives
// a new name (in the target's folder) before each attempt, and a name that is
// taken already is passed over for the next, up to `attempts` names. When
// every one was taken the write fails at "create".
OpResult WriteFileAtomicNamed(const std::string& path, std::string_view bytes,
                              const std::function<std::string()>& nextTempPath, int attempts,
                              unsigned mode = 0600, bool flush = true);

}  // namespace tarnwick::platform
