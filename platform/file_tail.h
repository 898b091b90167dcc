#pragma once

// Reading the end of a file that another process may be writing, reading a
// small file whole, the existence and size of a file, and removing one, all
// with Windows error numbers on failure.

#include <cstdint>
#include <string>

namespace tarnwick::platform {

// The end of one file.
struct FileTail {
  bool ok = false;          // the whole read succeeded
  std::uint32_t error = 0;  // Windows error of the step that failed; 0 when ok
  std::string text;         // the bytes read, unchanged; empty when not ok
  // The text starts inside a line: after the file's start, and not right
  // after a line break. Its first line is then only the end of one.
  bool startsMidLine = false;
};

// Reads at most the last `maxBytes` bytes of the file at `path`, without
// disturbing its writers. An empty file gives ok and an empty text; a folder
// is refused with 5, as Windows refuses to open one as a file. Never blocks
// on a named pipe or a device. The byte before a text that starts after the
// file's start is read too, to tell whether a line starts with the text.
FileTail ReadFileTail(const std::string& path, std::uint64_t maxBytes);

// A small file read whole.
struct WholeFile {
  enum class Status {
    kOk,          // `bytes` holds the whole file
    kOpenFailed,  // `error` says why (2 or 3 when there is no such file)
    kBadSize,     // the size cannot be found or is above the limit
    kReadFailed,  // the file ended early or a read failed
  };
  Status status = Status::kOpenFailed;
  std::uint32_t error = 0;
  std::string bytes;
};

// Reads the file at `path` when it holds at most `maxBytes` bytes.
WholeFile ReadWholeFile(const std::string& path, std::uint64_t maxBytes);

// Removes the file at `path`; a missing file counts as removed.
void RemoveFile(const std::string& path);

// Removes the file at `path` and says how that went: 0, or the Windows error
// of the failure (2 no such file, 3 a missing or non-folder parent, 5 a
// folder or no right to remove it).
std::uint32_t RemoveFileReportingError(const std::string& path);

// Keeps a file that cannot be read for what it should be, for whoever looks
// into it later: gives the file at `path` a second name that says so,
// "<path>.broken-<local time as yyyyMMdd-HHmmss>" (with "-2", "-3" ...
// where that is taken: never over another file), and with `move` takes
// `path` away from it. 0 and the new name in `aside`, or the Windows error
// (2 for no file at `path`; nothing is changed then).
std::uint32_t KeepBrokenFile(const std::string& path, bool move, std::string* aside);

// Whether a file (or folder) exists and how large it is.
struct FileAttributes {
  bool ok = false;          // the file system answered
  std::uint32_t error = 0;  // Windows error when not ok
  std::uint64_t size = 0;   // in bytes; 0 for a folder
  bool isDirectory = false;
};

// Asks the file system about `path` (symlinks followed).
FileAttributes QueryFileAttributes(const std::string& path);

}  // namespace tarnwick::platform
