#pragma once

// A log file that is only ever appended to, created with owner-only access
// when missing, and the replace-move its rotation needs.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` for appending (created with `mode` when missing), closing
  // any file open before. False when it cannot be opened.
  bool open(const std::string& path, unsigned mode = 0600);
  bool isOpen() const { return fd_ >= 0; }
  // The file's size when it was opened.
  std::int64_t sizeAtOpen() const { return sizeAtOpen_; }
  // Writes all of `bytes`; gives the count written (less on failure).
  std::size_t write(std::string_view bytes);
  void close();

 private:
  int fd_ = -1;
  std::int64_t sizeAtOpen_ = 0;
};

// Moves `from` over `to`, replacing it. False when the move fails.
bool ReplaceFile(const std::string& from, const std::string& to);

}  // namespace tarnwick::platform
