/*
 * Unpacks the single file of a zip and gives it back as a HeldFile: its path on disk, plus a
 * read-only descriptor and mapping of a sealed copy in memory. ExtractSoleZipEntry first judges
 * the archive's listing, then streams the entry to the disk file and the copy side by side.
 * Failures come back as text, an empty string means success, and the caller's HeldFile is assigned
 * only once every step has passed.
 */
#include "platform/setup_package.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/folders.h"
#include "platform/linux/fd_closer.h"
#include "platform/on_demand_library.h"

namespace tarnwick::platform {
namespace {

// libzip is opened when an update package is unpacked, not at every start
// (it brings libcrypto along). TARNWICK_LIBZIP_FILE names the library the
// program was built against.
// clang-format off
#define TARNWICK_LIBZIP_CALLS(X)                                                          \
  X(zip_open) X(zip_discard) X(zip_error_init_with_code) X(zip_error_strerror)            \
  X(zip_error_fini) X(zip_get_num_entries) X(zip_stat_init) X(zip_stat_index)             \
  X(zip_fopen_index) X(zip_fclose) X(zip_fread) X(zip_strerror) X(zip_file_strerror)
// clang-format on

struct LibZip {
  // The same list drives the members here and their lookup in Zip(), so a function added to it
  // gets both.
  TARNWICK_LIBZIP_CALLS(TARNWICK_ON_DEMAND_MEMBER)
};

const LibZip* Zip() {
  return OnDemandTable<LibZip>(TARNWICK_LIBZIP_FILE, [](LibZip& t, OnDemandResolver& r) {
    TARNWICK_LIBZIP_CALLS(TARNWICK_ON_DEMAND_RESOLVE)
  });
}

using ZipArchive = std::unique_ptr<zip_t, decltype(LibZip::zip_discard)>;
using ZipFile = std::unique_ptr<zip_file_t, decltype(LibZip::zip_fclose)>;

// Removes a file just created in a folder unless kept.
class UnlessKept {
 public:
  // The descriptor is borrowed and must stay open until the destructor has run;
  // ExtractSoleZipEntry declares it earlier, so it closes later.
  UnlessKept(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  ~UnlessKept() {
    if (!kept_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  void keep() { kept_ = true; }

 private:
  int dir_;
  std::string name_;
  bool kept_ = false;
};

// Takes the error number as an argument, because building the string may itself change errno.
std::string ErrnoText(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// write() may take only part of the data, so the loop goes on from where it stopped. On false,
// errno is still that of the failed write.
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

// The explicit length 3 keeps the zero byte in the set of refused characters; without it the
// literal would end at that byte. "setup.exe" passes, "a/b.exe" and "a\b.exe" do not.
bool SafeEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

// The source is left with -1 and null, so its destructor releases nothing that now belongs here.
HeldFile::HeldFile(HeldFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      map_(std::exchange(other.map_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  // Without this test, assigning an object to itself would release its own mapping and descriptor.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    map_ = std::exchange(other.map_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

HeldFile::~HeldFile() { reset(); }

// The mapping goes before size_ is cleared, since munmap needs the length. A second call finds
// nothing to release.
void HeldFile::reset() {
  if (map_ != nullptr) ::munmap(const_cast<void*>(map_), size_);
  if (fd_ >= 0) ::close(fd_);
  map_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

// The view points into the mapping, so it dies with this object or its next assignment. An empty
// file has no mapping and gives an empty view.
std::string_view HeldFile::bytes() const {
  return map_ == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(map_), size_);
}

std::string MakePrivateFolder(const std::string& parent, const std::string& prefix,
                              std::string* error) {
  const OpResult made = EnsureDir(parent, 0700);
  if (!made.ok) {
    *error = "cannot create " + parent;
    return {};
  }
  // mkdtemp replaces the six X in place and makes a new folder with mode 0700, so pattern ends up
  // as the real path.
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = ErrnoText("cannot create the extraction folder", errno);
    return {};
  }
  return pattern;
}

std::string ExtractSoleZipEntry(const std::string& zipPath, const std::string& folder,
                                std::int64_t maxSize,
                                const std::function<std::string(const std::vector<ZipEntryInfo>&)>& check,
                                HeldFile* out) {
  const LibZip* zip = Zip();
  if (zip == nullptr) return "cannot open the zip: the zip library is missing";
  int zipError = 0;
  const ZipArchive archive(zip->zip_open(zipPath.c_str(), ZIP_RDONLY, &zipError), zip->zip_discard);
  if (!archive) {
    zip_error_t e;
    zip->zip_error_init_with_code(&e, zipError);
    // Copied before zip_error_fini, which frees the text that zip_error_strerror returned.
    std::string text = std::string("cannot open the zip: ") + zip->zip_error_strerror(&e);
    zip->zip_error_fini(&e);
    return text;
  }
  const zip_int64_t count = zip->zip_get_num_entries(archive.get(), 0);
  if (count < 0) return "cannot read the zip";
  std::vector<ZipEntryInfo> entries;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip->zip_stat_init(&st);
    if (zip->zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) !=
            0 ||
        (st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0)
      return "cannot read the zip";
    entries.push_back({st.name, static_cast<std::int64_t>(st.size)});
  }
  // Asked before the count is tested, so the check also sees empty archives and those with several
  // entries, and its own text wins over the messages below.
  if (std::string rejected = check(entries); !rejected.empty()) return rejected;
  if (entries.size() != 1) return "zip must contain exactly one entry";
  const ZipEntryInfo& entry = entries.front();
  if (!SafeEntryName(entry.name)) return "entry name is not a plain file name";

  if (entry.size > maxSize) return "installer is too large";

  const FdCloser dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return ErrnoText("cannot open the extraction folder", errno);
  // O_EXCL makes an existing name an error, so a second extraction into the same folder fails.
  const FdCloser written(::openat(dir.get(), entry.name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  // Returns before UnlessKept exists, so a file that already had this name is not removed.
  if (written.get() < 0) return ErrnoText("cannot create the installer file", errno);
  // A refused entry leaves nothing behind.
  UnlessKept remove(dir.get(), entry.name);
  // Without MFD_ALLOW_SEALING the F_ADD_SEALS call below would be refused.
  const FdCloser copy(::memfd_create("installer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (copy.get() < 0) return ErrnoText("cannot hold the installer in memory", errno);

  const ZipFile source(zip->zip_fopen_index(archive.get(), 0, 0), zip->zip_fclose);
  if (!source) return std::string("cannot open the zip entry: ") + zip->zip_strerror(archive.get());
  char buffer[1 << 16];
  std::int64_t total = 0;
  while (true) {
    // Never more than one byte past the announced size: that byte is
    // enough to refuse the entry, whatever its data would go on to.
    const std::int64_t room = entry.size + 1 - total;
    // With an announced size of 100 the first read asks for at most 101 bytes. After exactly 100,
    // room is 1, so it never reaches 0 and a result of 0 can only mean the end of the data.
    const zip_int64_t n =
        zip->zip_fread(source.get(), buffer,
                       static_cast<zip_uint64_t>(std::min<std::int64_t>(sizeof buffer, room)));
    if (n < 0)
      return std::string("cannot unpack the zip entry: ") + zip->zip_file_strerror(source.get());
    if (n == 0) break;
    total += n;
    // Tested before the writes, so the excess byte reaches neither the file nor the copy.
    if (total > entry.size) return "the zip entry is longer than announced";
    if (!WriteAll(written.get(), buffer, static_cast<std::size_t>(n)))
      return ErrnoText("cannot write the installer file", errno);
    if (!WriteAll(copy.get(), buffer, static_cast<std::size_t>(n)))
      return ErrnoText("cannot hold the installer in memory", errno);
  }
  if (total != entry.size) return "the zip entry is shorter than announced";
  if (::fsync(written.get()) != 0) return ErrnoText("cannot write the installer file", errno);
  // Sealed only after the last write, since F_SEAL_WRITE stops later ones; F_SEAL_SEAL fixes the
  // set of seals.
  if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return ErrnoText("cannot seal the installer copy", errno);
  // Held through a read-only descriptor of its own: the writable one closes
  // here, so the copy can be started.
  const std::string self = "/proc/self/fd/" + std::to_string(copy.get());
  const int held = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (held < 0) return ErrnoText("cannot reopen the installer copy", errno);
  void* map = nullptr;
  // mmap refuses a length of zero, so an empty entry keeps a null map.
  if (total > 0) {
    map = ::mmap(nullptr, static_cast<std::size_t>(total), PROT_READ, MAP_SHARED, held, 0);
    if (map == MAP_FAILED) {
      // Saved first, because close may change errno.
      const int err = errno;
      ::close(held);
      return ErrnoText("cannot map the installer copy", err);
    }
  }
  // Each return above removes the disk file; from here it stays, and the HeldFile owns the
  // descriptor and the mapping.
  remove.keep();
  *out = HeldFile(held, folder + "/" + entry.name, map, static_cast<std::size_t>(total));
  return {};
}

}  // namespace tarnwick::platform
