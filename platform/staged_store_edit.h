#pragma once

// Edits of the per-user store that are prepared ahead of time and applied
// later from a fatal-signal handler: applying one allocates nothing, takes no
// lock that the crashing thread might hold, and makes only async-signal-safe
// system calls. Everything that needs the heap (paths, escaping, formatting)
// happens when the edit is staged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_value_store.h"

namespace tarnwick::platform {

inline constexpr std::size_t kStagedPathBytes = 4096;
inline constexpr std::size_t kStagedNameBytes = 1024;
inline constexpr std::size_t kStagedLineBytes = 24576;
inline constexpr std::size_t kStagedGuardBytes = 2048;
inline constexpr int kStagedEditSlots = 5;

struct StagedValueEdit {
  std::uint32_t present;
  std::uint32_t sets;              // a value, even one a later edit of the name replaces
  char section[kStagedNameBytes];  // the key, unescaped
  char header[kStagedNameBytes];   // the key's section line, for a key the file lacks
  char name[kStagedNameBytes];     // the value name, unescaped
  char line[kStagedLineBytes];     // the complete line to write; empty for a delete
};

struct StagedStoreEdit {
  char storePath[kStagedPathBytes];
  char tempPath[kStagedPathBytes];
  char lockPath[kStagedPathBytes];
  // Local time's offset from UTC when staged, in seconds: the set-aside
  // name's time is local, and a signal handler cannot ask for the zone.
  std::int64_t utcOffset;
  char section[kStagedNameBytes];    // the key that must exist, unescaped
  char guardName[kStagedNameBytes];  // empty: no guard
  char guardText[kStagedGuardBytes];
  StagedValueEdit edits[kStagedEditSlots];
};

// Prepares `edits` (at most kStagedEditSlots, under `key` or other keys) of
// the per-user store's file, all applied in one replacement of it. The edit
// is applied only where the file has `key`; with a `guardName`, only while
// that value of `key` still holds `guardText` (ASCII letters compared
// without regard to case) or is missing, not a string, or longer than the
// guard buffer. Applied, the edits leave the store as KeyValueStore::apply
// would (the last edit of a name decides it; a key the file lacks is added
// at its end), lines and comments they do not touch as they were. False
// when there is no store path, something does not fit or a key or name
// holds a zero byte; `out` is then unusable.
//
// A file the store's reader calls unreadable (KeyValueStoreFile::fileState:
// no store, cut inside a line, too large) is never written over: it is
// kept under a name that says so, "<file>.broken-<local time as
// yyyyMMdd-HHmmss>" ("-2", "-3" ... where that is taken), and the store is
// made anew from the edits' values alone, with a note of that name under
// kStoreSetAsideKey (TakeStoreSetAsideNote), as the handler cannot log.
bool StageUserStoreEdit(std::string_view key, std::string_view guardName,
                        std::string_view guardText, const std::vector<StoreEdit>& edits,
                        StagedStoreEdit* out);

enum class StagedEditResult {
  kWritten,        // the edits are in the store (an unreadable file set aside first)
  kGuardMismatch,  // the guard value differs: nothing written
  kNotOpened,      // no store file, an empty one, or the key is missing: nothing written
  kFailed,         // reading, setting aside or replacing the file failed: nothing written
};

// Applies a staged edit. Async-signal-safe; never allocates.
StagedEditResult ApplyStagedStoreEdit(const StagedStoreEdit& edit) noexcept;

// Where a crash-time edit notes the name of the file it set aside.
inline constexpr std::string_view kStoreSetAsideKey = "Software\\Tarnwick";
inline constexpr std::string_view kStoreSetAsideValue = "StoreSetAside";

// The name of the file a crash-time edit set aside, from the note it left
// in the per-user store, for the log; the note goes. Empty where there is
// none (or the store cannot be read).
std::string TakeStoreSetAsideNote();

}  // namespace tarnwick::platform
