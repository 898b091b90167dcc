#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/desktop_look.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// The desktop's settings library picks its storage and its schemas once per
// process, so every case reads in a fresh process of its own (the test body
// runs again in the child up to the statement).
class DesktopAnimationsTest : public tarnwick::testing::TempHomeTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tempHome_.setEnv("GSETTINGS_SCHEMA_DIR", std::nullopt);
  }

  // Exit code of a fresh process that reads the setting: 0 animations on,
  // 1 off, 2 absent.
  static void ExitWithReading() {
    const std::optional<bool> enabled = ReadDesktopAnimationsEnabled();
    std::_Exit(!enabled ? 2 : (*enabled ? 0 : 1));
  }

  static bool SystemSchemaInstalled() {
    return fs::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml");
  }
};

TEST_F(DesktopAnimationsTest, ReadsTheUsersStoredSetting) {
  if (!SystemSchemaInstalled()) GTEST_SKIP() << "the desktop's interface schema is not installed";
  const fs::path store = fs::path(tempHome_.configHome()) / "glib-2.0" / "settings";
  fs::create_directories(store);
  std::ofstream(store / "keyfile") << "[org/gnome/desktop/interface]\nenable-animations=false\n";
  tempHome_.setEnv("GSETTINGS_BACKEND", "keyfile");
  EXPECT_EXIT(ExitWithReading(), ::testing::ExitedWithCode(1), "");

  // Nothing stored: the schema's default, animations on.
  tempHome_.setEnv("GSETTINGS_BACKEND", "memory");
  EXPECT_EXIT(ExitWithReading(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopAnimationsTest, WithoutTheSchemaThereIsNoSetting) {
  // The schema is looked up first: an unknown one would end the process.
  tempHome_.setEnv("XDG_DATA_DIRS", tempHome_.root());
  EXPECT_EXIT(ExitWithReading(), ::testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace tarnwick::platform
