#pragma once

// The core's log: everything the core writes, and the runner's own "[exit]"
// and "[guard]" lines, go to "core.log" in fast mode's folder, which is
// rotated to "core.old.log" at 2 MiB; the last 8 KiB are also kept in memory
// so that a core's end can be judged after it is gone.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/append_file.h"

namespace tarnwick::runner {

inline constexpr std::size_t kCoreLogTailBytes = 8192;
inline constexpr std::int64_t kCoreLogRotateBytes = 2097152;

class CoreLog {
 public:
  // Sets the two paths, empties the kept tail and opens "core.log" for
  // appending (closing one left open). Empty paths leave the file closed.
  void openForCore(const std::string& logPath, const std::string& oldLogPath);
  // One chunk of the core's output, as the core wrote it.
  void appendChunk(std::string_view chunk);
  // One runner line; CR LF is added.
  void appendLine(std::string_view line);
  // Closes the file; the paths, size and tail stay.
  void close();

  std::string tail() const;
  std::string logPath() const;

 private:
  void appendLocked(std::string_view chunk);

  mutable std::mutex mutex_;
  platform::AppendFile file_;
  std::int64_t size_ = 0;
  std::string logPath_;
  std::string oldLogPath_;
  std::string tail_;
};

}  // namespace tarnwick::runner
