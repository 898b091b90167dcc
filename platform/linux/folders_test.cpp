/*
 * Checks which folders the lookup functions choose from environment variables, and how EnsureDir
 * builds directory trees and reports failures. The steps inside a test build on one another: a
 * variable set or removed early stays so for the later expectations, so their order matters. The
 * lookups are called again after each change and must follow the environment as it is at that
 * moment.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/win_error.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempHomeTest;

class FoldersTest : public TempHomeTest {};

TEST_F(FoldersTest, LocalAppDataPrefersOverrideThenXdgThenHome) {
  // TempHome unsets LOCALAPPDATA: the XDG data home counts.
  EXPECT_EQ(LocalAppDataDir(), tempHome_.dataHome());
  EXPECT_EQ(ProductLocalDir(), tempHome_.dataHome() + "/Tarnwick");

  tempHome_.setEnv("LOCALAPPDATA", "/elsewhere/appdata");
  EXPECT_EQ(LocalAppDataDir(), "/elsewhere/appdata");
  EXPECT_EQ(ProductLocalDir(), "/elsewhere/appdata/Tarnwick");

  // Empty or too long (520 UTF-16 units or more) overrides are ignored.
  tempHome_.setEnv("LOCALAPPDATA", "");
  EXPECT_EQ(LocalAppDataDir(), tempHome_.dataHome());
  tempHome_.setEnv("LOCALAPPDATA", "/" + std::string(519, 'a'));
  EXPECT_EQ(LocalAppDataDir(), tempHome_.dataHome());
  // The slash counts too: 519 letters made 520 units, the shortest length refused, while 518 make
  // 519, the longest accepted.
  tempHome_.setEnv("LOCALAPPDATA", "/" + std::string(518, 'a'));
  EXPECT_EQ(LocalAppDataDir(), "/" + std::string(518, 'a'));
  // The limit counts UTF-16 units, not bytes: 300 CJK characters are 900 bytes.
  std::string cjk = "/";
  for (int i = 0; i < 300; ++i) cjk += "\xE6\x9E\xAD";
  // With the slash this is 301 units but 901 bytes, so a limit counted in bytes would refuse it.
  tempHome_.setEnv("LOCALAPPDATA", cjk);
  EXPECT_EQ(LocalAppDataDir(), cjk);
  // The override has to go first, or it would answer the XDG and HOME cases below.
  tempHome_.setEnv("LOCALAPPDATA", std::nullopt);

  // A relative XDG data home is ignored, as the XDG rules say.
  tempHome_.setEnv("XDG_DATA_HOME", "relative/share");
  EXPECT_EQ(LocalAppDataDir(), tempHome_.home() + "/.local/share");
  tempHome_.setEnv("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(LocalAppDataDir(), tempHome_.home() + "/.local/share");

  tempHome_.setEnv("HOME", std::nullopt);
  EXPECT_EQ(LocalAppDataDir(), "");
  // With no base folder the product folder is empty as well, not "/Tarnwick" at the file system's
  // root.
  EXPECT_EQ(ProductLocalDir(), "");
}

TEST_F(FoldersTest, UserConfigPrefersAnAbsoluteXdgConfigHomeThenHome) {
  tempHome_.setEnv("XDG_CONFIG_HOME", "/elsewhere/config");
  EXPECT_EQ(UserConfigDir(), "/elsewhere/config");
  tempHome_.setEnv("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(UserConfigDir(), tempHome_.home() + "/.config");
  tempHome_.setEnv("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(UserConfigDir(), tempHome_.home() + "/.config");
  // A relative HOME counts as none, so the result does not hang on the working directory.
  tempHome_.setEnv("HOME", "relative/home");
  EXPECT_EQ(UserConfigDir(), "");
}

TEST_F(FoldersTest, ProgramDataFollowsOverride) {
  EXPECT_EQ(ProgramDataDir(), tempHome_.programData());
  EXPECT_EQ(ProductProgramDataDir(), tempHome_.programData() + "/Tarnwick");
  tempHome_.setEnv("TARNWICK_PROGRAMDATA", std::nullopt);
  EXPECT_EQ(ProductProgramDataDir(), "/var/lib/Tarnwick");
  tempHome_.setEnv("TARNWICK_PROGRAMDATA", "");
  EXPECT_EQ(ProgramDataDir(), "/var/lib");
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(FoldersTest, EnsureDirCreatesParentsWithMode) {
  const std::string base = tempHome_.root() + "/a";
  // The trailing slash is deliberate input: it must not upset the creation of the last folder.
  const std::string leaf = base + "/b/c/";
  ASSERT_TRUE(EnsureDir(leaf, 0700).ok);
  EXPECT_TRUE(IsDirectory(leaf));
  EXPECT_EQ(ModeOf(base), 0700u);
  EXPECT_EQ(ModeOf(base + "/b/c"), 0700u);
  // Existing folders are accepted and left alone.
  ::chmod(base.c_str(), 0755);
  EXPECT_TRUE(EnsureDir(leaf, 0700).ok);
  EXPECT_EQ(ModeOf(base), 0755u);
}

TEST_F(FoldersTest, EnsureDirFailures) {
  const std::string file = tempHome_.root() + "/file";
  std::ofstream(file) << "x";

  const OpResult empty = EnsureDir("", 0700);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.op, "mkdir");
  EXPECT_EQ(empty.err, kErrorPathNotFound);

  const OpResult onFile = EnsureDir(file, 0700);
  EXPECT_FALSE(onFile.ok);
  EXPECT_EQ(onFile.err, kErrorAlreadyExists);

  // A file in a parent's place gives a different error from a file at the leaf itself.
  const OpResult underFile = EnsureDir(file + "/sub/leaf", 0700);
  EXPECT_FALSE(underFile.ok);
  EXPECT_EQ(underFile.err, kErrorPathNotFound);
}

}  // namespace
}  // namespace tarnwick::platform
