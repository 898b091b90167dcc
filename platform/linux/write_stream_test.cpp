/*
 * Exercises WriteStream and its two helpers on real files in a temporary home, reading results
 * back through the standard library rather than the code under test. Failures are provoked with a
 * full device, a missing folder and a missing source, and must come back as the matching Windows
 * error numbers.
 */
#include "platform/write_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win_error.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

class WriteStreamTest : public tarnwick::testing::TempHomeTest {
 protected:
  std::string path(const std::string& name) const { return tempHome_.root() + "/" + name; }

  static std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

TEST_F(WriteStreamTest, TruncatesOrAppendsAndCreatesOwnerOnly) {
  const std::string file = path("pkg.part");
  WriteStream out;
  ASSERT_EQ(out.open(file, WriteStream::Start::kTruncate), kErrorSuccess);
  EXPECT_EQ(out.write("abc"), kErrorSuccess);
  EXPECT_EQ(out.close(), kErrorSuccess);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same object is opened again: close() has reset its descriptor, and append keeps the "abc"
  // already there.
  ASSERT_EQ(out.open(file, WriteStream::Start::kAppend), kErrorSuccess);
  EXPECT_EQ(out.write("def"), kErrorSuccess);
  EXPECT_EQ(out.flush(), kErrorSuccess);
  EXPECT_EQ(out.close(), kErrorSuccess);
  EXPECT_EQ(readAll(file), "abcdef");

  // The new text is shorter than the six bytes it replaces, so without truncation the file would
  // read "tagdef".
  EXPECT_EQ(WriteWholeFile(file, "tag"), kErrorSuccess);
  EXPECT_EQ(readAll(file), "tag");
}

TEST_F(WriteStreamTest, FullDiskAndMissingFolderKeepTheirReasons) {
  // /dev/full fails every write with ENOSPC, as a full disk does.
  const std::string full = path("full.part");
  fs::create_symlink("/dev/full", full);
  WriteStream out;
  ASSERT_EQ(out.open(full, WriteStream::Start::kAppend), kErrorSuccess);
  EXPECT_EQ(out.write("x"), kErrorDiskFull);
  EXPECT_EQ(WriteWholeFile(full, "tag"), kErrorDiskFull);

  // The system reports ENOENT for a missing parent folder as well, hence file not found and not
  // path not found.
  EXPECT_EQ(out.open(path("missing/pkg.part"), WriteStream::Start::kTruncate), kErrorFileNotFound);
  EXPECT_FALSE(out.isOpen());
  EXPECT_EQ(out.write("x"), kErrorInvalidHandle);
}

TEST_F(WriteStreamTest, MoveReplacingReplacesTheTargetOrSaysWhy) {
  ASSERT_EQ(WriteWholeFile(path("a"), "new"), kErrorSuccess);
  ASSERT_EQ(WriteWholeFile(path("b"), "old"), kErrorSuccess);
  EXPECT_EQ(MoveReplacing(path("a"), path("b")), kErrorSuccess);
  EXPECT_EQ(readAll(path("b")), "new");
  EXPECT_FALSE(fs::exists(path("a")));
  // The first move took "a" away, so the rename now has no source.
  EXPECT_EQ(MoveReplacing(path("a"), path("b")), kErrorFileNotFound);
}

}  // namespace
}  // namespace tarnwick::platform
