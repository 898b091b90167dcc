/*
 * Checks the atomic writes on real files in a temporary home folder: contents, permissions,
 * failure results and what remains in the folder afterwards. The fixture supplies the helpers that
 * read those back, and the tests cover both kinds of temporary name as well as names supplied by
 * the caller. Several tests first plant files or links under the temporary names, to show that the
 * write neither follows nor reuses them.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win_error.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public tarnwick::testing::TempHomeTest {
 protected:
  std::string path(const std::string& name) const { return tempHome_.root() + "/" + name; }

  static std::string ReadAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  static unsigned ModeOf(const std::string& file) {
    struct stat st {};
    // lstat looks at the name itself, so a target that had become a link would show the link's
    // mode instead of its destination's.
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
  }

  // Names in the test folder other than `keep`: leftovers of a write.
  std::vector<std::string> Leftovers(const std::set<std::string>& keep) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tempHome_.root())) {
      const std::string name = entry.path().filename().string();
      if (!keep.count(name)) names.push_back(name);
    }
    return names;
  }

  // Folders the leftover checks accept in the test root; a test adds its own target to a copy of
  // this set.
  const std::set<std::string> fixtureDirs_ = {"home", "run", "programdata"};
};

TEST_F(AtomicFileTest, WritesAndReplacesWithModeLeavingNoTemp) {
  const std::string target = path("config.json");
  for (const TempName temp : {TempName::kTmpSuffix, TempName::kUnique}) {
    for (const bool flush : {true, false}) {
      ASSERT_TRUE(WriteFileAtomic(target, "first", 0600, flush, temp).ok);
      EXPECT_EQ(ReadAll(target), "first");
      // The explicit length keeps the zero byte and what follows it; without it the string would
      // end after "b".
      const std::string binary("b\0\xFF\n", 4);
      ASSERT_TRUE(WriteFileAtomic(target, binary, 0600, flush, temp).ok);
      EXPECT_EQ(ReadAll(target), binary);
      EXPECT_EQ(ModeOf(target), 0600u);
      auto keep = fixtureDirs_;
      keep.insert("config.json");
      EXPECT_TRUE(Leftovers(keep).empty());
      // Removed so that the next of the four combinations again starts by creating the file and
      // then replaces it.
      fs::remove(target);
    }
  }
  // With no bytes the write loop does not run, yet the empty temporary file is still renamed into
  // place.
  ASSERT_TRUE(WriteFileAtomic(target, "", 0600, true).ok);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(AtomicFileTest, ReplacesAStaleTempFileAndNeverFollowsALink) {
  const std::string target = path("labels.txt");
  const std::string victim = path("victim");
  std::ofstream(victim) << "untouched";
  ::chmod(victim.c_str(), 0644);
  // A temp name planted as a symlink must not redirect the write.
  ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(target, "new", 0600, false).ok);
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(ReadAll(victim), "untouched");
  EXPECT_EQ(ModeOf(target), 0600u);
  // symlink_status examines the link itself, so a planted link that was still there would be
  // noticed whatever it pointed to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target + ".tmp")));

  // A stale plain temp file with wider permissions does not lend them.
  std::ofstream(target + ".tmp") << "stale";
  ::chmod((target + ".tmp").c_str(), 0666);
  ASSERT_TRUE(WriteFileAtomic(target, "newer", 0600, false).ok);
  EXPECT_EQ(ReadAll(target), "newer");
  EXPECT_EQ(ModeOf(target), 0600u);
}

// A regular file cannot be renamed over a directory, so the failure comes after the data is
// written and flushed, when there is a complete temporary file to remove.
TEST_F(AtomicFileTest, FailedRenameRemovesTempAndKeepsTarget) {
  const std::string target = path("busy");
  fs::create_directory(target);
  std::ofstream(target + "/inside") << "keep";
  for (const TempName temp : {TempName::kTmpSuffix, TempName::kUnique}) {
    const OpResult r = WriteFileAtomic(target, "data", 0600, true, temp);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.op, "rename");
    EXPECT_EQ(r.err, kErrorAccessDenied);
    auto keep = fixtureDirs_;
    keep.insert("busy");
    EXPECT_TRUE(Leftovers(keep).empty());
    EXPECT_EQ(ReadAll(target + "/inside"), "keep");
  }
}

TEST_F(AtomicFileTest, NamedTempsPassOverTakenNamesUpToTheLimit) {
  const std::string target = path("secret.bin");
  int counter = 0;
  // Counts the names asked for, which shows how many attempts were made.
  const auto next = [&] { return target + "." + std::to_string(++counter) + ".tmp"; };
  std::ofstream(target + ".1.tmp") << "someone else's";
  ::symlink(path("victim").c_str(), (target + ".2.tmp").c_str());
  ASSERT_TRUE(WriteFileAtomicNamed(target, "new", next, 16).ok);
  // Name 1 is a file and name 2 a dangling link, so both are refused as taken and the third is
  // used.
  EXPECT_EQ(counter, 3);
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(ReadAll(target + ".1.tmp"), "someone else's");
  // Opening the dangling link without O_EXCL and O_NOFOLLOW would have created this file.
  EXPECT_FALSE(fs::exists(path("victim")));
  EXPECT_FALSE(fs::exists(target + ".3.tmp"));

  // Every name taken: nothing is written and the target stays.
  counter = 0;
  // Names 1 and 2 are still taken, so a limit of two runs out before the free third name.
  const OpResult r = WriteFileAtomicNamed(target, "newer", next, 2);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.op, "create");
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(ReadAll(target), "new");
}

TEST_F(AtomicFileTest, CreateFailsInMissingFolder) {
  const OpResult r = WriteFileAtomic(path("missing/file"), "x", 0600, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.op, "create");
  // The missing folder shows up when the temporary file is created, since that file lives beside
  // the target.
  EXPECT_EQ(r.err, kErrorFileNotFound);
  // An empty path reports the same step, but is turned down before the disk is touched.
  EXPECT_EQ(WriteFileAtomic("", "x").op, "create");
}

}  // namespace
}  // namespace tarnwick::platform
