#pragma once

// Unpacking a setup program from an update package: a private folder for
// it, and the one entry of the zip written there under its own name and
// kept open, so that what is later checked and started is this very file.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::platform {

struct ZipEntryInfo {
  std::string name;  // full name, UTF-8
  std::int64_t size = 0;
};

// An extracted file held open read-only (close-on-exec). Move-only.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  ~HeldFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The whole file from its start; false when it cannot be read.
  bool readAll(std::string* out) const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Creates `parent` (0700 for the folders made) and in it a new 0700 folder
// named `prefix` + six random characters; its path, or empty with `error`
// set.
std::string MakePrivateFolder(const std::string& parent, const std::string& prefix,
                              std::string* error);

// Opens the zip at `zipPath` and lists its entries for `check` (which gives
// an error message to reject, empty to accept). Then writes the only entry
// into `folder` under its name (a name holding "/" or "\\", or "." or "..",
// is refused), never replacing an existing file, with mode 0700. On success
// `out` holds the file opened read-only and the result is empty; otherwise
// the result is the reason. The zip is closed in every case.
std::string ExtractSoleZipEntry(const std::string& zipPath, const std::string& folder,
                                const std::function<std::string(const std::vector<ZipEntryInfo>&)>& check,
                                HeldFile* out);

}  // namespace tarnwick::platform
