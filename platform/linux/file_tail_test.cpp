/*
 * Runs the tail reader and the attribute query on real files in a temporary home. The cases cover
 * where the window falls, whether it begins inside a line, which Windows code each failure gives,
 * and what a pipe or a folder does in place of a log. Each file is written in full before it is
 * read.
 */
#include "platform/file_tail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/win_error.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempHomeTest;

class FileTailTest : public TempHomeTest {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = tempHome_.root() + "/" + name;
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(FileTailTest, ReadsTheWholeOfASmallFileAndOnlyTheEndOfALargeOne) {
  const std::string small = write("small.log", "one\r\ntwo\n\xe4\xb8\xad");
  FileTail tail = ReadFileTail(small, 524288);
  EXPECT_TRUE(tail.ok);
  EXPECT_EQ(tail.error, 0u);
  EXPECT_EQ(tail.text, "one\r\ntwo\n\xe4\xb8\xad");  // bytes unchanged

  // 2 MiB of varying bytes: exactly the last 512 KiB arrive.
  std::string big(2 * 1024 * 1024, '\0');
  // The pattern repeats every 23 bytes, which does not divide the window's size, so a window off
  // by a few bytes would not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  tail = ReadFileTail(write("big.log", big), 524288);
  ASSERT_TRUE(tail.ok);
  EXPECT_EQ(tail.text, big.substr(big.size() - 524288));

  tail = ReadFileTail(write("empty.log", ""), 524288);
  EXPECT_TRUE(tail.ok);
  EXPECT_EQ(tail.text, "");
}

// Whether the window starts a line, by where it begins in "ab\ncd\n".
TEST_F(FileTailTest, SaysWhenTheWindowStartsInsideALine) {
  const std::string path = write("lines.log", "ab\ncd\n");
  struct Case {
    std::uint64_t maxBytes;
    std::string text;
    bool startsMidLine;
  };
  // With maxBytes 5 the byte before the window is 'a', so it starts mid-line; with 3 it is the
  // first line break, so it does not. From 6 up there is no byte before.
  const Case cases[] = {
      {100, "ab\ncd\n", false},  // the whole file
      {6, "ab\ncd\n", false},
      {5, "b\ncd\n", true},
      {4, "\ncd\n", true},  // inside "ab": its line break is all that is left of it
      {3, "cd\n", false},    // right after a line break
      {2, "d\n", true},
  };
  for (const Case& c : cases) {
    const FileTail tail = ReadFileTail(path, c.maxBytes);
    EXPECT_TRUE(tail.ok) << c.maxBytes;
    EXPECT_EQ(tail.text, c.text) << c.maxBytes;
    EXPECT_EQ(tail.startsMidLine, c.startsMidLine) << c.maxBytes;
  }
}

TEST_F(FileTailTest, FailuresCarryTheWindowsErrorAndNoText) {
  struct Case {
    std::string path;
    std::uint32_t error;
  };
  const std::string file = write("plain", "x");
  // A missing folder and a missing file both fail with ENOENT, so the first two rows share a code;
  // a plain file used as a folder gives ENOTDIR instead.
  const Case cases[] = {
      {tempHome_.root() + "/missing.log", kErrorFileNotFound},
      {tempHome_.root() + "/no-folder/helper.log", kErrorFileNotFound},
      {file + "/helper.log", kErrorPathNotFound},  // a file where a folder should be
      {tempHome_.root(), kErrorAccessDenied},      // a folder is not read as a file
      {"", kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    const FileTail tail = ReadFileTail(c.path, 100);
    EXPECT_FALSE(tail.ok) << c.path;
    EXPECT_EQ(tail.error, c.error) << c.path;
    EXPECT_EQ(tail.text, "") << c.path;
  }
}

TEST_F(FileTailTest, APipeInPlaceOfALogDoesNotBlock) {
  const std::string fifo = tempHome_.root() + "/core.log";
  // Nobody opens the writing end, so a blocking open would hang the test here rather than fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const FileTail tail = ReadFileTail(fifo, 524288);
  EXPECT_TRUE(tail.ok);
  EXPECT_EQ(tail.text, "");
}

TEST_F(FileTailTest, AttributesGiveSizeOrError) {
  FileAttributes a = QueryFileAttributes(write("facts.log", std::string(1234, 'x')));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.size, 1234u);
  EXPECT_FALSE(a.isDirectory);

  a = QueryFileAttributes(tempHome_.root());
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.isDirectory);
  EXPECT_EQ(a.size, 0u);

  a = QueryFileAttributes(tempHome_.root() + "/missing.log");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, kErrorFileNotFound);
}

}  // namespace
}  // namespace tarnwick::platform
