/*
 * Follows one TempHome from construction to destruction: the environment is recorded, checked and
 * changed while the object lives, then compared with the record once it is gone. The inner block
 * sets the moment of destruction, so the checks after it see the destructor's work.
 */
#include "testing/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::testing {
namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty string.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempHomeTest, PointsEverythingAtAFreshFolderAndRestoresAfterwards) {
  const char* names[] = {"HOME",           "XDG_DATA_HOME",        "XDG_CONFIG_HOME",
                         "XDG_CACHE_HOME", "XDG_STATE_HOME",       "XDG_RUNTIME_DIR",
                         "LOCALAPPDATA",   "TARNWICK_PROGRAMDATA", "TARNWICK_TEMP_HOME_PROBE"};
  // LOCALAPPDATA gets a value so that its removal and return can both be seen; the unset probe
  // covers a variable that must be absent again afterwards.
  const std::optional<std::string> originalLocal = Env("LOCALAPPDATA");
  ::setenv("LOCALAPPDATA", "C:\\Users\\someone", 1);
  ::unsetenv("TARNWICK_TEMP_HOME_PROBE");
  std::vector<std::optional<std::string>> before;
  for (const char* name : names) before.push_back(Env(name));

  std::string root;
  {
    TempHome home;
    root = home.root();
    EXPECT_EQ(Env("HOME"), home.home());
    EXPECT_EQ(Env("XDG_DATA_HOME"), home.dataHome());
    EXPECT_EQ(Env("XDG_CONFIG_HOME"), home.configHome());
    EXPECT_EQ(Env("XDG_CACHE_HOME"), home.cacheHome());
    EXPECT_EQ(Env("XDG_STATE_HOME"), home.stateHome());
    EXPECT_EQ(Env("XDG_RUNTIME_DIR"), home.runtimeDir());
    EXPECT_EQ(Env("TARNWICK_PROGRAMDATA"), home.programData());
    EXPECT_EQ(Env("LOCALAPPDATA"), std::nullopt);
    for (const auto& dir : {home.home(), home.dataHome(), home.runtimeDir(), home.programData()}) {
      EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
      // rfind with position 0 can match only at the start, so this checks that root is a prefix.
      EXPECT_EQ(dir.rfind(root, 0), 0u) << dir;
    }
    EXPECT_EQ(std::filesystem::status(home.runtimeDir()).permissions(),
              std::filesystem::perms::owner_all);

    home.setEnv("TARNWICK_TEMP_HOME_PROBE", "x");
    // The constructor has already set HOME, so this second change must not replace the saved
    // original.
    home.setEnv("HOME", "/changed/twice");
    // A folder the test locked must not keep the tree from going away.
    std::filesystem::create_directories(root + "/locked/inner");
    std::filesystem::permissions(root + "/locked", std::filesystem::perms::none);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(Env(names[i]), before[i]) << names[i];
  }
  // Undoes the test's own LOCALAPPDATA value, which TempHome rightly restored.
  if (originalLocal) {
    ::setenv("LOCALAPPDATA", originalLocal->c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
}

}  // namespace
}  // namespace tarnwick::testing
