#pragma once

// Unpacking a setup program from an update package: a private folder for
// it, and the one entry of the zip written there under its own name, with a
// sealed in-memory copy of the same bytes beside it. The copy is what is
// later checked and started, so no change to the file on disk between the
// check and the start reaches the program that runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

struct ZipEntryInfo {
  std::string name;  // full name, UTF-8
  std::int64_t size = 0;
};

// The bytes of an extracted file in memory that nothing can change any
// more: written once, then sealed against writing, growing, shrinking and
// further seals. Held open read-only (close-on-exec) and mapped read-only.
// Move-only.
class HeldFile {
 public:
  HeldFile() = default;
  // Takes `fd` and the read-only mapping of its `size` bytes at `map`.
  HeldFile(int fd, std::string path, const void* map, std::size_t size)
      : fd_(fd), path_(std::move(path)), map_(map), size_(size) {}
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  ~HeldFile();

  // The sealed copy, for starting the program from it.
  int fd() const { return fd_; }
  // Where the file was extracted (the program's name and folder).
  const std::string& path() const { return path_; }
  // The sealed bytes; valid while this object lives.
  std::string_view bytes() const;

 private:
  void reset();

  int fd_ = -1;
  std::string path_;
  const void* map_ = nullptr;
  std::size_t size_ = 0;
};

// Creates `parent` (0700 for the folders made) and in it a new 0700 folder
// named `prefix` + six random characters; its path, or empty with `error`
// set.
std::string MakePrivateFolder(const std::string& parent, const std::string& prefix,
                              std::string* error);

// Opens the zip at `zipPath` and lists its entries for `check` (which gives
// an error message to reject, empty to accept). Then writes the only entry
// into `folder` under its name (a name holding "/" or "\\", or "." or "..",
// is refused), never replacing an existing file, with mode 0700, and into
// its sealed copy. An entry announced larger than `maxSize` is refused
// before anything is written; one whose data runs past its announced size
// is refused once one byte more has been read. On success `out` holds the
// sealed copy and the result is empty; otherwise the result is the reason
// and no file is left behind. The zip is closed in every case.
std::string ExtractSoleZipEntry(const std::string& zipPath, const std::string& folder,
                                std::int64_t maxSize,
                                const std::function<std::string(const std::vector<ZipEntryInfo>&)>& check,
                                HeldFile* out);

}  // namespace tarnwick::platform
