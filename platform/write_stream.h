#pragma once

// A file written front to back whose failures keep the operating system's
// reason, as a Windows error number, so that a caller can tell a full disk
// (ENOSPC and EDQUOT give 112) from any other failure. Downloads use it for
// the package and its tag files.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform {

class WriteStream {
 public:
  enum class Start { kTruncate, kAppend };

  WriteStream() = default;
  ~WriteStream();
  WriteStream(const WriteStream&) = delete;
  WriteStream& operator=(const WriteStream&) = delete;

  // Opens `path` for writing at its start (emptying it) or at its end,
  // creating it with `mode` (less the umask) when missing; a file open
  // before is closed first. 0, or the Windows error number.
  std::uint32_t open(const std::string& path, Start start, unsigned mode = 0600);
  bool isOpen() const { return fd_ >= 0; }
  // Writes all of `bytes`. 0, or the error number of the failing write.
  std::uint32_t write(std::string_view bytes);
  // Puts what was written on the disk.
  std::uint32_t flush();
  // Closes the file; some file systems report a late write failure here.
  std::uint32_t close();

 private:
  int fd_ = -1;
};

// Writes a small file whole (replacing its content) and flushes it to disk.
// 0, or the error number of the first failing step.
std::uint32_t WriteWholeFile(const std::string& path, std::string_view bytes,
                             unsigned mode = 0600);

// Moves `from` over `to` in one step, replacing `to`. 0, or the error number.
std::uint32_t MoveReplacing(const std::string& from, const std::string& to);

}  // namespace tarnwick::platform
