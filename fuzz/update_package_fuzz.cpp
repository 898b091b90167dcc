// The update package is a zip from an update site. Unpacking writes only its
// one entry, under a plain name inside the given folder, never more bytes
// than the cap nor than the entry announced, and the sealed copy is exactly
// the file written; a refused package leaves the folder empty.

#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_target.h"
#include "platform/setup_package.h"

namespace {

using namespace tarnwick::platform;

constexpr std::int64_t kCap = 4096;

std::string scratch() { return std::string(std::getenv("XDG_CACHE_HOME")); }

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const std::string zip = scratch() + "/package.zip";
  {
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string error;
  const std::string folder = MakePrivateFolder(scratch() + "/unpack", "p", &error);
  FUZZ_CHECK(!folder.empty());

  std::vector<ZipEntryInfo> seen;
  HeldFile held;
  const std::string refused = ExtractSoleZipEntry(
      zip, folder, kCap,
      [&seen](const std::vector<ZipEntryInfo>& entries) {
        seen = entries;
        return std::string();
      },
      &held);
  if (refused.empty()) {
    FUZZ_CHECK(seen.size() == 1);
    const std::string& name = seen[0].name;
    FUZZ_CHECK(!name.empty() && name != "." && name != ".." &&
               name.find_first_of("/\\") == std::string::npos);
    FUZZ_CHECK(held.path() == folder + "/" + name);
    FUZZ_CHECK(static_cast<std::int64_t>(held.bytes().size()) <= kCap);
    FUZZ_CHECK(static_cast<std::int64_t>(held.bytes().size()) == seen[0].size);
    std::ifstream in(held.path(), std::ios::binary);
    const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(onDisk == held.bytes());
    FUZZ_CHECK(std::distance(std::filesystem::directory_iterator(folder),
                             std::filesystem::directory_iterator()) == 1);
  } else {
    FUZZ_CHECK(std::filesystem::is_empty(folder));
  }
  held = HeldFile();
  std::filesystem::remove_all(folder);
  return 0;
}
