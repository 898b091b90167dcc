#include "platform/setup_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/folders.h"

namespace tarnwick::platform {
namespace {

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string ErrnoText(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SafeEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

HeldFile::HeldFile(HeldFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeldFile::readAll(std::string* out) const {
  out->clear();
  if (fd_ < 0) return false;
  char buffer[1 << 16];
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

std::string MakePrivateFolder(const std::string& parent, const std::string& prefix,
                              std::string* error) {
  const OpResult made = EnsureDir(parent, 0700);
  if (!made.ok) {
    *error = "cannot create " + parent;
    return {};
  }
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = ErrnoText("cannot create the extraction folder", errno);
    return {};
  }
  return pattern;
}

std::string ExtractSoleZipEntry(const std::string& zipPath, const std::string& folder,
                                const std::function<std::string(const std::vector<ZipEntryInfo>&)>& check,
                                HeldFile* out) {
  int zipError = 0;
  std::unique_ptr<zip_t, ZipClose> archive(zip_open(zipPath.c_str(), ZIP_RDONLY, &zipError));
  if (!archive) {
    zip_error_t e;
    zip_error_init_with_code(&e, zipError);
    std::string text = std::string("cannot open the zip: ") + zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return "cannot read the zip";
  std::vector<ZipEntryInfo> entries;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0 ||
        (st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0)
      return "cannot read the zip";
    entries.push_back({st.name, static_cast<std::int64_t>(st.size)});
  }
  if (std::string rejected = check(entries); !rejected.empty()) return rejected;
  if (entries.size() != 1) return "zip must contain exactly one entry";
  const ZipEntryInfo& entry = entries.front();
  if (!SafeEntryName(entry.name)) return "entry name is not a plain file name";

  const FdCloser dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return ErrnoText("cannot open the extraction folder", errno);
  const FdCloser written(::openat(dir.get(), entry.name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (written.get() < 0) return ErrnoText("cannot create the installer file", errno);
  std::unique_ptr<zip_file_t, ZipFileClose> source(zip_fopen_index(archive.get(), 0, 0));
  if (!source) return std::string("cannot open the zip entry: ") + zip_strerror(archive.get());
  char buffer[1 << 16];
  std::int64_t total = 0;
  while (true) {
    const zip_int64_t n = zip_fread(source.get(), buffer, sizeof buffer);
    if (n < 0) return std::string("cannot unpack the zip entry: ") + zip_file_strerror(source.get());
    if (n == 0) break;
    if (!WriteAll(written.get(), buffer, static_cast<std::size_t>(n)))
      return ErrnoText("cannot write the installer file", errno);
    total += n;
  }
  if (total != entry.size) return "the zip entry is shorter than announced";
  if (::fsync(written.get()) != 0) return ErrnoText("cannot write the installer file", errno);
  // Read-only, so that no writer is open when the file is started; opened
  // through the written descriptor, so it is the same file whatever happens
  // to the name meanwhile.
  const std::string self = "/proc/self/fd/" + std::to_string(written.get());
  const int held = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (held < 0) return ErrnoText("cannot reopen the installer file", errno);
  *out = HeldFile(held, folder + "/" + entry.name);
  return {};
}

}  // namespace tarnwick::platform
